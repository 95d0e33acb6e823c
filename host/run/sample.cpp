#include "host/run/sample.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "host/checks.h"
#include "host/cold/cache_flush.h"
#include "host/cpu_product.h"
#include "host/harness.h"
#include "host/machine/clock.h"
#include "host/statistics.h"

namespace {

// The processor time of the whole process, every thread of the runtime's included.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The clock the last sample ran at, where one is read: the host processor's just after it, or
// the device's own around its launch (NaN where the device's marks told none); none otherwise.
std::optional<float> sampleClock(const Measurement& m, const BenchmarkSettings& settings) {
  if (settings.sampleClock) return float(machine::measuredCpuMhz());
  if (!settings.kernelClock || !m.onGpu()) return std::nullopt;
  float clock = 0;
  checkCuda(gpu::lastKernelClock(&clock));
  return clock;
}

// Whether a sample at this clock ran throttled: below the threshold's share of the highest
// clock the measurement ran at so far. An unknown clock never counts.
bool throttled(float clock, const Samples& s, const BenchmarkSettings& settings) {
  float highest = clock;
  for (const float c : s.clockMhz) highest = std::isnan(highest) ? c : std::max(highest, c);
  return settings.throttleThreshold > 0 && !std::isnan(clock) &&
         clock < settings.throttleThreshold / 100 * highest;
}

}  // namespace

float runOnce(const Measurement& m, const Inputs& in, float* kernelMs, CacheFlush* flush) {
  if (!m.onGpu()) return multiplyOnCpu(in.A, in.B, in.N, in.C);
  if (flush == nullptr) return timeGpuAlgorithm(*m.row, in.A, in.B, in.N, in.C, kernelMs);
  return timeGpuAlgorithm(
      *m.row, in.A, in.B, in.N, in.C, kernelMs, nullptr,
      [](void* f) { flushCache(static_cast<CacheFlush*>(f)); }, flush);
}

void takeSample(Measurement& m, const Inputs& in, const BenchmarkSettings& settings,
                const MeasurementResources& resources, double* spent) {
  Samples& s = m.samples;
  const bool kernelTime = settings.kernelTimes && m.onGpu();
  for (int attempt = 0;; ++attempt) {
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBefore = processCpuMs();
    float kernelMs = 0;
    s.endToEnd.push_back(
        runOnce(m, in, kernelTime ? &kernelMs : nullptr, m.cold ? resources.cacheFlush : nullptr));
    if (kernelTime) s.kernel.push_back(kernelMs);
    s.cpu.push_back(float(processCpuMs() - cpuBefore));
    *spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::optional<float> clock = sampleClock(m, settings);
    if (!clock || !throttled(*clock, s, settings) || attempt >= kThrottleRetries) {
      if (clock) s.clockMhz.push_back(*clock);
      // Interleaved measurements overwrite C between the host product's samples and its end.
      if (settings.keepResults && !m.onGpu()) m.result.assign(in.C, in.C + in.N * in.N);
      return;
    }
    ++s.throttled;
    s.endToEnd.pop_back();
    s.cpu.pop_back();
    if (kernelTime) s.kernel.pop_back();
  }
}

int samplesWanted(const Measurement& m, const BenchmarkSettings& settings) {
  const bool point = m.onGpu() && m.row->set == kernels::Set::Point;
  return std::max(point ? settings.pointSamples : settings.repeat, settings.minSamples);
}

StopReason stopReason(const Measurement& m, const BenchmarkSettings& settings, double seconds) {
  const Samples& s = m.samples;
  const int n = static_cast<int>(s.endToEnd.size());
  if (settings.maxNoise > 0) {
    if (n >= std::max(settings.minSamples, kLeastAdaptiveSamples) &&
        medianHalfWidthPercent(s.endToEnd) <= settings.maxNoise) {
      return StopReason::NoiseReached;
    }
    if (n >= kSampleCap) return StopReason::SampleCap;
  } else if (n >= samplesWanted(m, settings)) {
    return StopReason::Samples;
  }
  if (settings.timeoutSeconds > 0 && seconds >= settings.timeoutSeconds) return StopReason::Timeout;
  return StopReason::None;
}
