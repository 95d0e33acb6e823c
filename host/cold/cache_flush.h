// --cold: before each GPU sample's launch, the device's last-level cache is flushed by a kernel
// that reads two buffers and writes a third (the triad probe's kernel) over at least twice the
// cache the device reports, outside the end-to-end and the kernel-only intervals. The buffers are
// allocated once, for the whole run.
#ifndef MATMUL_HOST_RUN_CACHE_FLUSH_H
#define MATMUL_HOST_RUN_CACHE_FLUSH_H

#include <cstddef>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_info.h"

// The flush buffers' bounds. A device that reports no cache, or one of more than half the
// largest, gets a warning.
constexpr unsigned long long kLeastFlushBytes = 8ull << 20;
constexpr unsigned long long kMostFlushBytes = 512ull << 20;

struct CacheFlush {
  unsigned long long reportedCacheBytes = 0;  // as the device reports it
  // On a device that is the host's processor: every data cache of its processors together, as
  // the system reports them; 0 for another device.
  unsigned long long hostCacheBytes = 0;
  std::size_t bytes = 0;  // all three buffers together
  std::string note;       // why the size is not twice the reported cache, when it is not
  unsigned blocks = 0;
  gpu::DevicePtr a = nullptr, b = nullptr, c = nullptr;
  std::vector<float> ms;  // each flush's milliseconds, waited for
};

// The size for a device: twice its last-level cache (on the host's own processor, twice all its
// data caches together), at least kLeastFlushBytes, at most kMostFlushBytes and a quarter of its
// memory, in whole blocks of the kernel.
unsigned long long hostCacheBytes(const gpu::DeviceInfo& device);
CacheFlush cacheFlushFor(const gpu::DeviceInfo& device);

// The flush's size and the cache the device reports, as every message says them: "528.0 MiB
// over three buffers", "480.0 MiB of last-level cache".
std::string flushSizeText(const CacheFlush& flush);
std::string reportedCacheText(const CacheFlush& flush);

// Allocates the buffers and writes them once; false after one line when it cannot.
bool openCacheFlush(CacheFlush* flush);

// One flush: the kernel over the buffers, waited for (and the device's persisting cache lines
// reset where it has them); its milliseconds kept. Ends the run with the check's message when a
// call fails.
void flushCache(CacheFlush* flush);

void closeCacheFlush(CacheFlush* flush);

#endif
