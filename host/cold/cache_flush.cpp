#include "host/cold/cache_flush.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "host/checks.h"
#include "host/machine/machine.h"
#include "kernels/launch.h"
#include "kernels/probes.h"

namespace {

constexpr unsigned kBlockThreads = kernels::kBlockSide * kernels::kBlockSide;
constexpr std::size_t kBlockBytes = std::size_t(kBlockThreads) * MM_PROBE_TRIAD_WORDS * 4;
constexpr unsigned kGridRow = 1024;

gpu::Dim3 gridOf(unsigned blocks) {
  const unsigned x = std::min(blocks, kGridRow);
  return gpu::Dim3{x, blocks / x, 1};
}

void launchOver(const CacheFlush& f, gpu::DevicePtr x, gpu::DevicePtr y, gpu::DevicePtr z) {
  const kernels::ProbeInfo& p = kernels::probe(kernels::Probe::mmProbeTriad);
  const int threads = int(f.blocks * kBlockThreads);
  kernels::launch(p.name, gridOf(f.blocks), kernels::kBlock,
                  kernels::argumentsFor(p.params, {x, y, z, 0, 1u, threads}));
  checkCudaLaunch("greska tokom izvrsavanja");
}

}  // namespace

unsigned long long hostCacheBytes(const gpu::DeviceInfo& device) {
  if (!device.hostCpu) return 0;
  double bytes = 0;
  for (const machine::Cache& c : machine::caches()) {
    if (c.type != "Instruction") bytes += machine::bytesOver(c, machine::processors());
  }
  return (unsigned long long)bytes;
}

CacheFlush cacheFlushFor(const gpu::DeviceInfo& device) {
  CacheFlush f;
  f.reportedCacheBytes = device.cacheBytes;
  f.hostCacheBytes = hostCacheBytes(device);
  // Twice every cache the data may stay in: the device's last level, and on the host's own
  // processor all its data caches together (a victim cache, as Zen's L3, holds what the L2s
  // evict beside what it holds itself).
  unsigned long long total = 2 * std::max<unsigned long long>(device.cacheBytes, f.hostCacheBytes);
  // No cache at all, or one of more than kMostFlushBytes / 2, cannot be right; a small one can,
  // and is flushed with kLeastFlushBytes all the same.
  const bool implausible = device.cacheBytes == 0 || total > kMostFlushBytes;
  total = std::clamp(total, kLeastFlushBytes, kMostFlushBytes);
  if (device.memoryBytes > 0) total = std::min<unsigned long long>(total, device.memoryBytes / 4);
  // Three buffers, each whole blocks of the kernel and within its int indexing.
  std::size_t each = std::size_t((total + 2) / 3);
  each = std::min<std::size_t>(each, std::size_t(INT_MAX) * sizeof(int));
  if (device.largestAllocationBytes > 0) {
    each = std::min<std::size_t>(each, device.largestAllocationBytes);
  }
  std::size_t blocks = std::max<std::size_t>(1, (each + kBlockBytes - 1) / kBlockBytes);
  if (blocks > kGridRow) blocks += (kGridRow - blocks % kGridRow) % kGridRow;
  f.blocks = unsigned(blocks);
  f.bytes = 3 * blocks * kBlockBytes;
  if (implausible) {
    f.note = "the device reports " + reportedCacheText(f) + ", which cannot be right; the flush " +
             "takes " + flushSizeText(f);
  }
  return f;
}

namespace {

std::string mib(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1 << 20));
  return text;
}

}  // namespace

std::string flushSizeText(const CacheFlush& f) {
  return mib(double(f.bytes)) + " over three buffers";
}

std::string reportedCacheText(const CacheFlush& f) {
  return mib(double(f.reportedCacheBytes)) + " of last-level cache";
}

bool openCacheFlush(CacheFlush* f) {
  const std::size_t each = f->bytes / 3;
  for (gpu::DevicePtr* p : {&f->a, &f->b, &f->c}) {
    const gpu::Error err = gpu::malloc(p, each);
    if (err != gpu::kSuccess) {
      gpu::getLastError();
      std::fprintf(stderr,
                   "matmul-bench: --cold: cannot allocate the flush buffers (%zu bytes): %s\n",
                   f->bytes, gpu::getErrorString(err));
      return false;
    }
  }
  // Written once, so that no buffer reads as one shared page of zeros that never leaves the
  // cache.
  launchOver(*f, f->a, f->b, f->c);
  launchOver(*f, f->b, f->c, f->a);
  launchOver(*f, f->c, f->a, f->b);
  return true;
}

void flushCache(CacheFlush* f) {
  const auto begin = std::chrono::steady_clock::now();
  launchOver(*f, f->a, f->b, f->c);  // waited for
  checkCuda(gpu::resetPersistingCache());
  f->ms.push_back(
      std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - begin).count());
}

void closeCacheFlush(CacheFlush* f) {
  for (gpu::DevicePtr* p : {&f->a, &f->b, &f->c}) {
    if (*p != nullptr) gpu::free(*p);
    *p = nullptr;
  }
}
