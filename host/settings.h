// What a run asks of its measurements: the samples, their order, the clocks, what is kept. The
// option table fills it (host/cli/options.cpp), and deriveFromDevice the switches that follow
// from the opened device; after that it is read-only. Live resources (the cache flush, the
// explored points and their cache) are handed to the measurement apart from it.
#ifndef MATMUL_HOST_SETTINGS_H
#define MATMUL_HOST_SETTINGS_H

#include <optional>
#include <vector>

#include "device/device_info.h"
#include "device/progress.h"

enum class CacheMode { Hot, Cold, Both };

// The samples each point of an explored space takes unless told otherwise: enough for each
// point's spread to show, as Kernel Tuner's iterations.
constexpr int kPointSamples = 5;

struct BenchmarkSettings {
  // The inputs' seed: the clock's at the start of the run, or --seed. The fill seeds rand with
  // it, and interleaving shuffles its rounds from it.
  unsigned seed = 0;
  int repeat = 1;  // samples per measurement; vremena gets their median
  // Samples per point of an explored space, so that its ranking can tell the points apart from
  // their noise (--explore-samples).
  int pointSamples = kPointSamples;
  int warmup = 0;  // untimed runs of each measurement before its samples
  // Repeat r of every measurement before repeat r + 1 of any, in an order shuffled from the seed
  // in each round.
  bool interleave = false;
  // Adaptive sampling: samples until the noise (the relative half-width of a distribution-free
  // 95 % interval of the median, in percent) is at most maxNoise, at least minSamples of them,
  // at most kSampleCap; 0 for a fixed count. A measurement stops after timeoutSeconds of its
  // own samples (0 for no limit).
  double maxNoise = 0;
  int minSamples = 0;
  double timeoutSeconds = 0;
  // The host processor's clock after every sample, where the device is that processor; a
  // sample below throttleThreshold percent of the measurement's highest clock so far is dropped
  // and taken again (0 for never).
  bool sampleClock = false;
  // The device's own clock around each GPU sample's launch, where the backend reads it (with
  // kernelTimes); the threshold holds for it too.
  bool kernelClock = false;
  double throttleThreshold = 0;
  bool kernelTimes = false;  // also take each launch's kernel-only time
  // How the GPU samples find the device's cache: as the earlier samples left it (hot), flushed
  // before each launch outside its intervals (--cold), or both, each GPU measurement taken hot
  // and then again cold in the same run (--cache=both).
  CacheMode cache = CacheMode::Hot;
  // For verification: one more, untimed launch of each GPU algorithm into a poisoned result
  // buffer, and the results of it and of the host product kept.
  bool keepResults = false;
  bool progress = false;  // a progress line per measurement on standard error, a terminal
  // Whole progress lines for a log (standard error not a terminal, an option given, not
  // --quiet): one per measurement as it ends; a sweep says how far it has come every tenth of its
  // points instead.
  bool logLines = false;
  // Where the progress of a step goes: the terminal, a log, or nowhere.
  gpu::ProgressTo progressTo() const {
    return progress   ? gpu::ProgressTo::Terminal
           : logLines ? gpu::ProgressTo::Log
                      : gpu::ProgressTo::Nothing;
  }
  // The algorithms to measure, by number (every one when not given), and whether the host
  // product is measured.
  std::optional<std::vector<int>> only;
  bool hostProduct = true;
  bool ladder = false;  // without only: the ladder's rows too, after the seven
};

// The clock switches, from the opened device: the clock of a device that is the host's own
// processor is read after every sample; a backend that reads its device's clock does so around
// each timed launch, where kernel-only times are taken.
void deriveFromDevice(const gpu::DeviceInfo& device, BenchmarkSettings* settings);

// The most samples adaptive sampling takes of one measurement, and the fewest unless
// --min-samples asks for more.
constexpr int kSampleCap = 100;
constexpr int kLeastAdaptiveSamples = 5;

#endif
