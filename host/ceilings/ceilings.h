// The device's own ceilings, measured by the probe kernels of kernels/probes.cl: integer
// multiply-add throughput, global-memory bandwidth and shared-memory bandwidth. Each probe is
// launched once untimed, sized so that one launch takes long enough to time well, then launched
// K times; the best of the K kernel-only times is its figure.
#ifndef MATMUL_HOST_CEILINGS_H
#define MATMUL_HOST_CEILINGS_H

#include <optional>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "device/progress.h"
#include "host/ceilings/memory_levels.h"
#include "host/record.h"

struct ProbeResult {
  std::string kernel;
  double best = 0;            // GOP/s (a multiply-add is two operations) or GB/s
  std::vector<double> rates;  // one per timed launch, in the order taken
  double work = 0;            // operations or bytes per launch
  unsigned blocks = 0;        // 16x16 blocks per launch
  double bufferBytes = 0;     // device memory the probe used
  // The device's clock around each timed launch, where the backend reads it (NaN where the
  // marks told none); empty elsewhere.
  std::vector<float> clockMhz;
};

struct Ceilings {
  ProbeResult integer;  // GOP/s
  ProbeResult global;   // GB/s
  ProbeResult shared;   // GB/s
  // The device's data-sheet integer peak in GOP/s, where known; 0 otherwise. For a device that is
  // the host's processor, the processors' own rate (machine/multiply_rate.h); for another, its
  // backend's rule.
  double theoreticalIntegerGops = 0;
  std::string dataSheetRule;  // how the figure was had, as the outputs say it
  // Beside the processors' rate, the rule from what the device reports (its units x lanes x
  // reported clock x 2), as a cross-check; 0 where it reports no clock.
  double reportedIntegerGops = 0;
  std::string reportedRule;
  // Where the device's clock is read: the median clock of the integer probe's timed launches,
  // and the data sheet's peak at that clock instead of the nominal one; 0 otherwise.
  double integerClockMhz = 0;
  double theoreticalAtClockGops = 0;
  int repeats = 0;
  // The working-set sweep: each working set's bandwidth, and the levels found in it.
  std::vector<SweepPoint> sweep;
  std::vector<MemoryLevel> levels;
  // The caches the levels were named for, smallest first, each over the device's compute units
  // (the system's for a CPU device; none known for another).
  std::vector<CacheLevel> caches;
  // Why the sweep stopped short of eight times the last-level cache, when it did: the device or
  // the host could not hold more. "" otherwise.
  std::string sweepCapped;
  // Whether the device's shared memory is its caches' (a CPU runtime), which the sweep measures;
  // a GPU's is memory of its own, with the shared probe's roof.
  bool sharedIsCache = false;
};

constexpr int kProbeRepeats = 5;
// The least share of the processors' own rate the integer probe should reach on a CPU device.
constexpr double kLeastShareOfSheet = 0.6;
// Each of the triad's three buffers: four times the last-level cache, within these bounds, so
// that the probe never takes more than 3 x 128 MiB.
constexpr unsigned long long kTriadLeastBytes = 16ull << 20;
constexpr unsigned long long kTriadMostBytes = 128ull << 20;
constexpr double kProbeTargetMs = 50;  // the least a timed launch should take
// The sweep: working sets from well inside the first cache (an eighth of it, kSweepLeastBytes
// at least) up by factors of the square root of two, so that each level's plateau has several
// points, to eight times the last-level cache (kSweepLeastTopBytes at least) and on while the
// bandwidth still falls (kSweepFalling) or memory's tail has fewer than kSweepTailPoints points,
// within four times that (kSweepLeastReachBytes at least, likwid-bench's working set for memory)
// and a quarter of the device's memory; each working set's passes sized to take about
// kSweepTargetMs, its figure the best of its timed launches.
constexpr double kSweepLeastBytes = 16 << 10;
constexpr double kSweepLeastTopBytes = 64 << 20;
constexpr double kSweepTopOverCache = 8;
constexpr double kSweepFalling = 1.1;  // a point this much slower than the last: still falling
constexpr std::size_t kSweepTailPoints = 3;  // memory's working sets at the sweep's end, at least
constexpr double kSweepLeastReachBytes = 1 << 30;
constexpr double kSweepTargetMs = 5;

// Runs the four probes (integer, triad, shared, the working-set sweep) on the opened backend, whose
// kernel timing must be on, with a progress line per probe on standard error when asked. A device
// call that fails ends the process with one line, as every call check does.
// Whether the sweep goes on past its last point: below the top, or past it until memory's tail
// (memoryTailPoints) holds kSweepTailPoints points and the bandwidth has stopped falling (on a
// busy host a point's noise takes it further), within four times the top (kSweepLeastReachBytes
// at least) and the cap.
bool sweepGoesOn(const std::vector<SweepPoint>& sweep, double top, double cap,
                 double lastLevelBytes);

Ceilings measureCeilings(const gpu::DeviceInfo& device, int repeats = kProbeRepeats,
                         gpu::ProgressTo progress = gpu::ProgressTo::Nothing);

// What the runtime says each GPU measurement's kernel uses, for the roofline's columns. A kernel
// the runtime cannot describe is named on standard error and keeps no resources, and the result
// is false (*all): the run still writes what it measured, then fails. Per measurement of the
// record, in its order; none for the host product.
std::vector<std::optional<gpu::KernelResources>> readResources(const BenchmarkRecord& record,
                                                               bool* all);

// One line per probe whose fastest launch ran more than kNoisySpread times its slowest, and one
// when the sweep stopped short.
std::vector<std::string> ceilingWarnings(const Ceilings& ceilings);

#endif
