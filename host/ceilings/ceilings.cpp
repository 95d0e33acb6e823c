#include "host/ceilings/ceilings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "device/progress.h"
#include "host/checks.h"
#include "host/machine/machine.h"
#include "host/machine/multiply_rate.h"
#include "host/statistics.h"
#include "host/thresholds.h"
#include "kernels/launch.h"
#include "kernels/probes.h"

namespace {

using kernels::kBlockThreads;
using kernels::Probe;
constexpr unsigned kGridRow = 32768;  // blocks per grid row; a larger count takes more rows
constexpr unsigned kSeed = 0x2545f491u;
constexpr int kMostIterations = 1 << 22;
// The triad's elements per block, as bytes of one buffer.
constexpr std::size_t kTriadBlockBytes = std::size_t(kBlockThreads) * MM_PROBE_TRIAD_WORDS * 4;

// A grid of `blocks` blocks: one row, or whole rows of kGridRow.
gpu::Dim3 gridOf(unsigned blocks) {
  const unsigned x = std::min(blocks, kGridRow);
  return gpu::Dim3{x, blocks / x, 1};
}

// Enough blocks to fill every compute unit many times over, a power of two.
unsigned blocksToFill(const gpu::DeviceInfo& device) {
  unsigned blocks = 64;
  while (blocks < 64 * std::max(1u, device.computeUnits)) blocks *= 2;
  return blocks;
}

// The kernel-only milliseconds of one launch of a probe, waited for and checked; with clockMhz,
// also the device's clock around it.
float timedLaunch(Probe probe, unsigned blocks, const kernels::LaunchValues& values,
                  std::vector<float>* clockMhz = nullptr) {
  const kernels::ProbeInfo& p = kernels::probe(probe);
  kernels::launch(p.name, gridOf(blocks), kernels::kBlock, kernels::argumentsFor(p.params, values));
  checkCudaLaunch("greska tokom izvrsavanja");
  float ms = 0;
  checkCuda(gpu::lastKernelTime(&ms));
  if (clockMhz != nullptr) {
    float mhz = 0;
    checkCuda(gpu::lastKernelClock(&mhz));
    clockMhz->push_back(mhz);
  }
  return ms;
}

// A compute probe with an iteration count: one untimed launch, then the count raised until a
// launch takes kProbeTargetMs, then the timed launches. Its figure is its work per iteration
// (operations or bytes) times the iterations, per nanosecond.
ProbeResult computeProbe(Probe kernel, unsigned blocks, int repeats, double workPerIteration,
                         bool readClock) {
  ProbeResult r;
  r.kernel = kernels::probe(kernel).name;
  r.blocks = blocks;
  const std::size_t bytes = std::size_t(blocks) * kBlockThreads * sizeof(int);
  r.bufferBytes = double(bytes);
  gpu::DevicePtr out = nullptr;
  checkCuda(gpu::malloc(&out, bytes));
  kernels::LaunchValues values;
  values.a = out;
  values.seed = kSeed;
  values.count = 1;
  int& iterations = values.count;
  float ms = timedLaunch(kernel, blocks, values);  // the warm-up
  while (iterations < kMostIterations) {
    ms = timedLaunch(kernel, blocks, values);
    if (ms >= kProbeTargetMs) break;
    // Straight to about the target when the time says how far off it is, else double.
    const double factor = ms > 1 ? kProbeTargetMs * 1.2 / ms : 2;
    iterations = int(std::min<double>(kMostIterations, std::max(2.0, factor) * iterations));
  }
  for (int i = 0; i < repeats; ++i) {
    ms = timedLaunch(kernel, blocks, values, readClock ? &r.clockMhz : nullptr);
    r.rates.push_back(workPerIteration * iterations / (double(ms) * 1e6));
  }
  r.work = workPerIteration * iterations;
  checkCuda(gpu::free(out));
  r.best = *std::max_element(r.rates.begin(), r.rates.end());
  return r;
}

// Three buffers of four times the device's last-level cache each, as STREAM sizes its arrays,
// within kTriadLeastBytes and kTriadMostBytes, a quarter of the device's memory and its largest
// allocation, and int indexing.
std::size_t triadBufferBytes(const gpu::DeviceInfo& device) {
  std::size_t bytes =
      std::clamp<unsigned long long>(4 * device.cacheBytes, kTriadLeastBytes, kTriadMostBytes);
  if (device.memoryBytes > 0) bytes = std::min<unsigned long long>(bytes, device.memoryBytes / 12);
  if (device.largestAllocationBytes > 0) {
    bytes = std::min<unsigned long long>(bytes, device.largestAllocationBytes);
  }
  bytes = std::min<std::size_t>(bytes, std::size_t(INT_MAX) * sizeof(int));
  // Whole blocks, and whole grid rows once there is more than one.
  std::size_t blocks = std::max<std::size_t>(1, bytes / kTriadBlockBytes);
  if (blocks > kGridRow) blocks -= blocks % kGridRow;
  return blocks * kTriadBlockBytes;
}

ProbeResult triadProbe(const gpu::DeviceInfo& device, int repeats) {
  ProbeResult r;
  r.kernel = kernels::probe(Probe::mmProbeTriad).name;
  const std::size_t bytes = triadBufferBytes(device);
  r.blocks = unsigned(bytes / kTriadBlockBytes);
  r.bufferBytes = 3.0 * double(bytes);
  r.work = 3.0 * double(bytes);  // two words read and one written per element
  gpu::DevicePtr a = nullptr, b = nullptr, c = nullptr;
  checkCuda(gpu::malloc(&a, bytes));
  checkCuda(gpu::malloc(&b, bytes));
  checkCuda(gpu::malloc(&c, bytes));
  const int threads = int(r.blocks * kBlockThreads);
  const auto triad = [&](gpu::DevicePtr x, gpu::DevicePtr y, gpu::DevicePtr z) {
    return timedLaunch(Probe::mmProbeTriad, r.blocks, {x, y, z, 0, kSeed, threads});
  };
  // The warm-up writes every buffer once: memory never written may read as one shared page of
  // zeros, which would never leave the cache.
  triad(a, b, c);
  triad(b, c, a);
  triad(c, a, b);
  for (int i = 0; i < repeats; ++i) {
    const float ms = triad(a, b, c);
    r.rates.push_back(r.work / (double(ms) * 1e6));
  }
  checkCuda(gpu::free(a));
  checkCuda(gpu::free(b));
  checkCuda(gpu::free(c));
  r.best = *std::max_element(r.rates.begin(), r.rates.end());
  return r;
}

// The largest working set the sweep may take on the device: a quarter of its memory, its largest
// allocation, int indexing, and on a CPU device, whose memory is the host's, half of what the
// host has free.
double sweepCapBytes(const gpu::DeviceInfo& device) {
  double cap = double(INT_MAX) * sizeof(int);
  if (device.memoryBytes > 0) cap = std::min(cap, double(device.memoryBytes) / 4);
  if (device.largestAllocationBytes > 0) cap = std::min(cap, double(device.largestAllocationBytes));
  if (device.hostCpu && machine::availableMemory() > 0) {
    cap = std::min(cap, double(machine::availableMemory()) / 2);
  }
  return cap;
}

// One working set of the sweep in one form of the kernel (0 read-modify-write, 1 and 2 streamed):
// a buffer of `words` words per thread of `blocks` blocks, written once, then passes over it
// raised until a launch takes kSweepTargetMs; the best of the timed launches (other work only
// ever slows a launch: on 15 processors a block that waits for its processor cut a launch to
// 55-60 % of the others, in up to three of five), each word read
// once a pass (streamed) or read and written.
SweepPoint sweepForm(unsigned blocks, int words, int streaming, int repeats) {
  const double bytes = double(blocks) * kBlockThreads * words * sizeof(int);
  gpu::DevicePtr buffer = nullptr;
  checkCuda(gpu::malloc(&buffer, std::size_t(bytes)));
  kernels::LaunchValues values;
  values.a = buffer;
  values.seed = kSeed;
  values.count = words;
  values.passes = 1;
  values.streaming = 0;
  float ms = timedLaunch(Probe::mmProbeSweep, blocks, values);  // the first touch writes it
  values.streaming = streaming;
  // The passes raised until a launch takes the target, as the compute probes' iterations are:
  // a launch's own cost stays a small part of it.
  while (values.passes < kMostIterations) {
    ms = timedLaunch(Probe::mmProbeSweep, blocks, values);
    if (ms >= kSweepTargetMs) break;
    const double factor = ms > 0.5 ? kSweepTargetMs * 1.2 / ms : 4;
    values.passes = int(std::min<double>(kMostIterations, std::max(2.0, factor) * values.passes));
  }
  const double moved = (streaming != 0 ? 1 : 2) * bytes * values.passes;
  std::vector<double> rates;
  for (int i = 0; i < repeats; ++i) {
    rates.push_back(moved / (double(timedLaunch(Probe::mmProbeSweep, blocks, values)) * 1e6));
  }
  checkCuda(gpu::free(buffer));
  SweepPoint p;
  p.bytes = bytes;
  p.gbps = *std::max_element(rates.begin(), rates.end());
  return p;
}

// One working set of the sweep: on a CPU device the faster of the two streamed forms (each
// runtime runs one of them as a vector stream), on a GPU the read-modify-write one.
SweepPoint sweepPoint(unsigned blocks, int words, bool cpu, int repeats) {
  if (!cpu) return sweepForm(blocks, words, 0, repeats);
  const SweepPoint one = sweepForm(blocks, words, 1, repeats);
  const SweepPoint two = sweepForm(blocks, words, 2, repeats);
  return one.gbps >= two.gbps ? one : two;
}

// The caches a sweep on the device meets, smallest first, each over the cores the device runs
// on: the host's own data and unified caches for a CPU device (a cache shared by k processors
// counted once per k of the device's compute units); none known for another device.
std::vector<CacheLevel> cachesOf(const gpu::DeviceInfo& device) {
  std::vector<CacheLevel> out;
  if (!device.hostCpu) return out;
  for (const machine::Cache& c : machine::caches()) {
    if (c.type == "Instruction" || c.bytes <= 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "L%d", c.level);
    out.push_back({std::string(name), machine::bytesOver(c, int(device.computeUnits))});
  }
  std::sort(out.begin(), out.end(),
            [](const CacheLevel& a, const CacheLevel& b) { return a.bytes < b.bytes; });
  return out;
}

// The last-level cache the sweep meets: the largest the system reports for a CPU device, else
// the device's own figure.
double lastLevelBytesOf(const gpu::DeviceInfo& device) {
  const std::vector<CacheLevel> caches = cachesOf(device);
  return caches.empty() ? double(device.cacheBytes) : caches.back().bytes;
}

// The sweep's blocks: on a CPU device one a compute unit (the run's processors), each of which
// streams its part; on a GPU enough blocks to fill it.
unsigned sweepBlocks(const gpu::DeviceInfo& device) {
  return device.hostCpu ? std::max(1u, device.computeUnits) : blocksToFill(device);
}

// The sweep over the device's working sets, from well inside its first cache to past eight times
// its last, by factors of the square root of two.
std::vector<SweepPoint> sweepProbe(const gpu::DeviceInfo& device, int repeats,
                                   std::string* capped) {
  const unsigned blocks = sweepBlocks(device);
  const double perWord = double(blocks) * kBlockThreads * sizeof(int);
  const std::vector<CacheLevel> caches = cachesOf(device);
  const double first = caches.empty() ? 8 * kSweepLeastBytes : caches.front().bytes;
  const double cap = sweepCapBytes(device);
  const double top = std::max(kSweepLeastTopBytes, kSweepTopOverCache * lastLevelBytesOf(device));
  if (top > cap) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "the memory sweep stops at %.0f MiB, short of %.0f MiB (eight times the "
                  "last-level cache): the device or the host cannot hold more",
                  cap / (1 << 20), top / (1 << 20));
    *capped = line;
  }
  std::vector<SweepPoint> sweep;
  double words = std::max(1.0, std::max(kSweepLeastBytes, first / 8) / perWord);
  do {
    sweep.push_back(sweepPoint(blocks, int(words), device.hostCpu, repeats));
    // The next whole count of words at least a square root of two on.
    words = std::max(words + 1, std::round(int(words) * std::sqrt(2.0)));
  } while (sweepGoesOn(sweep, std::min(top, cap), cap, lastLevelBytesOf(device)));
  return sweep;
}

// The data sheet: on a device that is the host's processor, the processors' own rate measured
// now, with the reported rule beside it; else the backend's rule.
void dataSheetOf(const gpu::DeviceInfo& device, Ceilings* c) {
  char rule[240];
  if (!device.hostCpu) {
    c->theoreticalIntegerGops = device.dataSheetIntegerGops;
    c->dataSheetRule = "the device's rule: its units x multiply-adds a clock x its clock x 2";
    return;
  }
  const machine::MultiplyRate rate = machine::multiplyRate();
  if (rate.lanes > 0 && rate.vectorMultipliesPerSecond > 0) {
    c->theoreticalIntegerGops = rate.gops();
    std::snprintf(rule, sizeof rule,
                  "%d processors x %d lanes x their measured %s multiplies a second (%.3g) x 2",
                  rate.processors, rate.lanes, rate.isa.c_str(),
                  rate.vectorMultipliesPerSecond / rate.processors);
    c->dataSheetRule = rule;
  }
  if (device.dataSheetIntegerGops > 0) {
    c->reportedIntegerGops = device.dataSheetIntegerGops;
    std::snprintf(rule, sizeof rule, "%u units x the lanes it reports x %u MHz x 2",
                  device.computeUnits, device.clockMHz);
    c->reportedRule = rule;
  }
}

}  // namespace

bool sweepGoesOn(const std::vector<SweepPoint>& sweep, double top, double cap,
                 double lastLevelBytes) {
  const SweepPoint& last = sweep.back();
  const double reach = std::max(4 * top, kSweepLeastReachBytes);
  if (last.bytes >= reach || last.bytes * std::sqrt(2.0) > cap) return false;
  if (last.bytes < top || sweep.size() < 2) return true;
  return sweep[sweep.size() - 2].gbps > kSweepFalling * last.gbps ||
         memoryTailPoints(sweep, lastLevelBytes) < kSweepTailPoints;
}

Ceilings measureCeilings(const gpu::DeviceInfo& device, int repeats, gpu::ProgressTo progress) {
  const gpu::Progress line(progress);
  const auto start = [&](const char* what) { line.start(std::string("[ceilings] ") + what); };
  const auto end = [&](double figure, const char* unit) { line.end("%.3f %s", figure, unit); };
  Ceilings c;
  c.repeats = repeats;
  const unsigned blocks = blocksToFill(device);
  const double threads = double(blocks) * kBlockThreads;
  start("integer multiply-add");
  // The chains in a work-item's words and in 16-word vectors: whichever form the device runs
  // faster is its ceiling.
  c.integer = computeProbe(Probe::mmProbeIntegerMad, blocks, repeats,
                           2.0 * MM_PROBE_MADS_PER_ITERATION * threads, device.clockPerLaunch);
  ProbeResult vectors =
      computeProbe(Probe::mmProbeIntegerMadVectors, blocks, repeats,
                   2.0 * MM_PROBE_VECTOR_MADS_PER_ITERATION * threads, device.clockPerLaunch);
  if (vectors.best > c.integer.best) c.integer = std::move(vectors);
  end(c.integer.best, "GOP/s");
  start("global memory");
  c.global = triadProbe(device, repeats);
  end(c.global.best, "GB/s");
  start("shared memory");
  c.shared = computeProbe(Probe::mmProbeShared, blocks, repeats,
                          4.0 * MM_PROBE_SHARED_READS_PER_ITERATION * threads, false);
  end(c.shared.best, "GB/s");
  start("working-set sweep");
  c.sweep = sweepProbe(device, repeats, &c.sweepCapped);
  c.sharedIsCache = device.hostCpu;
  c.caches = cachesOf(device);
  c.levels = findLevels(c.sweep, c.caches, lastLevelBytesOf(device),
                        device.hostCpu ? "DRAM" : "device memory");
  line.end("%zu working sets, %zu levels", c.sweep.size(), c.levels.size());
  dataSheetOf(device, &c);
  // The data sheet's peak scales with the clock: at the one the integer probe ran at, it is
  // what the device could do then.
  const std::vector<float> clocks = known(c.integer.clockMhz);
  if (!clocks.empty()) {
    c.integerClockMhz = median(clocks);
    if (device.clockMHz > 0 && c.theoreticalIntegerGops > 0) {
      c.theoreticalAtClockGops = c.theoreticalIntegerGops * c.integerClockMhz / device.clockMHz;
    }
  }
  return c;
}

std::vector<std::string> ceilingWarnings(const Ceilings& c) {
  const struct {
    const char* name;
    const ProbeResult& probe;
  } probes[] = {{"integer multiply-add", c.integer},
                {"global memory", c.global},
                {"shared memory", c.shared}};
  std::vector<std::string> lines;
  for (const auto& [name, probe] : probes) {
    if (probe.rates.size() < 2) continue;
    const auto [lo, hi] = std::minmax_element(probe.rates.begin(), probe.rates.end());
    if (*lo <= 0 || *hi / *lo <= kNoisySpread) continue;
    char line[256];
    std::snprintf(line, sizeof line,
                  "matmul-bench: warning: the %s ceiling: the fastest of %zu launches ran %.2fx "
                  "the slowest; the ceiling is noisy",
                  name, probe.rates.size(), *hi / *lo);
    lines.push_back(line);
  }
  if (!c.sweepCapped.empty()) lines.push_back("matmul-bench: warning: " + c.sweepCapped);
  // A probe well under the processors' own rate: the runtime's code issues fewer multiplies.
  if (!c.reportedRule.empty() && c.theoreticalIntegerGops > 0 &&
      c.integer.best < kLeastShareOfSheet * c.theoreticalIntegerGops) {
    char line[400];
    std::snprintf(line, sizeof line,
                  "matmul-bench: warning: the integer multiply-add ceiling: the probe (%s) reached "
                  "%.0f %% of the processors' own rate (%.1f GOP/s): the runtime's code for it "
                  "issues fewer vector multiplies a cycle than the processors can (narrower "
                  "vectors, or a loop around them), and every kernel's share of the data sheet "
                  "is bounded by that",
                  c.integer.kernel.c_str(), 100 * c.integer.best / c.theoreticalIntegerGops,
                  c.theoreticalIntegerGops);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::optional<gpu::KernelResources>> readResources(const BenchmarkRecord& record,
                                                               bool* all) {
  *all = true;
  std::vector<std::optional<gpu::KernelResources>> out(record.measurements.size());
  for (std::size_t i = 0; i < record.measurements.size(); ++i) {
    const Measurement& m = record.measurements[i];
    if (!m.onGpu()) continue;
    gpu::KernelResources resources;
    const gpu::Error err = gpu::kernelResources(m.row->kernel->name, &resources);
    if (err == gpu::kSuccess) {
      out[i] = resources;
    } else {
      gpu::getLastError();
      std::fprintf(stderr, "matmul-bench: cannot read what %s uses: %s\n", m.row->kernel->name,
                   gpu::getErrorString(err));
      *all = false;
    }
  }
  return out;
}
