#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "device/progress.h"
#include "host/analysis/statistics.h"
#include "host/machine/clock.h"
#include "host/matmul.h"
#include "host/reference_product.h"

void benchmarkAll(int matrixSize, float* vremena) {
  BenchmarkRecord record;
  benchmarkAll(matrixSize, vremena, BenchmarkSettings{}, &record);
}

std::string skipReason(const AlgorithmRow& row, int N) {
  if (kernels::fitsSize(*row.kernel, N)) return "";
  return "its " + std::to_string(row.kernel->regionRows) + "x" +
         std::to_string(row.kernel->regionCols) +
         " region does not divide N = " + std::to_string(N);
}

bool asked(const AlgorithmRow& row, const BenchmarkSettings& settings) {
  if (settings.only) {
    return std::find(settings.only->begin(), settings.only->end(), row.number) !=
           settings.only->end();
  }
  return row.set == kernels::Set::Core || settings.ladder;
}

namespace {

// How often a throttled sample is taken again before it is kept as it is.
constexpr int kThrottleRetries = 5;

// Why a measurement's sampling ends after these samples and the seconds they took, or "" when
// it goes on.
std::string stopReason(const Samples& s, const BenchmarkSettings& settings, double seconds) {
  const int n = static_cast<int>(s.endToEnd.size());
  if (settings.maxNoise > 0) {
    if (n >= std::max(settings.minSamples, kLeastAdaptiveSamples) &&
        medianNoise(s.endToEnd) <= settings.maxNoise) {
      return "noise reached";
    }
    if (n >= kSampleCap) return "sample cap";
  } else if (n >= std::max(settings.repeat, settings.minSamples)) {
    return "samples";
  }
  if (settings.timeoutSeconds > 0 && seconds >= settings.timeoutSeconds) return "timeout";
  return "";
}

// The processor time of the whole process, every thread of the runtime's included.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

void benchmarkAll(int matrixSize, float* vremena, const BenchmarkSettings& settings,
                  BenchmarkRecord* record) {
  const int N = matrixSize;

  // What this run measures: every row whose region divides N, then the host product. The rows
  // that cannot run are named before anything is measured.
  std::vector<Measurement>& plan = record->measurements;
  plan.clear();
  int toMeasure = 1;
  for (const AlgorithmRow& row : AlgorithmTable) {
    if (!asked(row, settings)) continue;
    Measurement m;
    m.row = &row;
    m.slot = row.slot;
    m.skipped = skipReason(row, N);
    if (m.measured()) {
      ++toMeasure;
    } else {
      std::fprintf(stderr, "matmul-bench: skipping %s: %s\n", row.pageLabel, m.skipped.c_str());
    }
    plan.push_back(std::move(m));
  }
  if (settings.hostProduct) {
    plan.push_back(Measurement{});
  } else {
    --toMeasure;
  }
  const gpu::Progress progress(settings.progress);
  int taken = 0;

  const int bytes = N * N * 4;
  int* A = nullptr;
  int* B = nullptr;
  int* C = nullptr;
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&A), bytes));
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&B), bytes));
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&C), bytes));
  checkCudaLaunch("greska tokom izvrsavanja");

  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      A[i * N + j] = std::rand() % 1024;
      B[i * N + j] = std::rand() % 1024;
      C[i * N + j] = 0;
    }
  }

  // One sample of a measurement; the seconds it took go to *spent. A sample taken at a clock
  // below the threshold is dropped and taken again, a few times at most.
  const auto sample = [&](Measurement& m, double* spent) {
    Samples& s = m.samples;
    for (int attempt = 0;; ++attempt) {
      const auto begin = std::chrono::steady_clock::now();
      const double cpuBefore = processCpuMs();
      if (m.onGpu()) {
        float kernelMs = 0;
        s.endToEnd.push_back(
            timeGpuAlgorithm(*m.row, A, B, N, C, settings.kernelTimes ? &kernelMs : nullptr));
        if (settings.kernelTimes) s.kernel.push_back(kernelMs);
      } else {
        s.endToEnd.push_back(multiplyOnCpu(A, B, N, C));
      }
      s.cpu.push_back(float(processCpuMs() - cpuBefore));
      *spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      // The clock the sample ran at, where one is read: the host processor's just after it, or
      // the device's own around its launch (NaN where the device's marks told none).
      float clock = 0;
      if (settings.sampleClock) {
        clock = float(machine::measuredCpuMhz());
      } else if (settings.kernelClock && m.onGpu()) {
        checkCuda(gpu::lastKernelClock(&clock));
      } else {
        return;
      }
      float highest = clock;
      for (const float c : s.clockMhz) highest = std::isnan(highest) ? c : std::max(highest, c);
      const bool slow = settings.throttleThreshold > 0 && !std::isnan(clock) &&
                        clock < settings.throttleThreshold / 100 * highest;
      if (!slow || attempt >= kThrottleRetries) {
        s.clockMhz.push_back(clock);
        return;
      }
      ++s.throttled;
      s.endToEnd.pop_back();
      s.cpu.pop_back();
      if (settings.kernelTimes && m.onGpu()) s.kernel.pop_back();
    }
  };
  const auto warmUp = [&](Measurement& m) {
    for (int w = 0; w < settings.warmup; ++w) {
      if (m.onGpu()) {
        timeGpuAlgorithm(*m.row, A, B, N, C);
      } else {
        multiplyOnCpu(A, B, N, C);
      }
    }
  };
  std::vector<int> poison;
  const auto finish = [&](Measurement& m) {
    m.time = median(m.samples.endToEnd);
    vremena[m.slot] = m.time;
    if (!settings.keepResults) return;
    // A fresh device buffer may still hold an earlier algorithm's result, which a kernel that
    // writes too little would pass off as its own: the result verified comes from a run into
    // a poisoned buffer, after the timed ones.
    if (m.onGpu()) {
      if (poison.empty()) poison.assign(std::size_t(N) * N, kPoison);
      timeGpuAlgorithm(*m.row, A, B, N, C, nullptr, poison.data());
    }
    m.result.assign(C, C + N * N);
  };

  if (!settings.interleave) {
    for (Measurement& m : plan) {
      if (!m.measured()) continue;
      char step[32];
      std::snprintf(step, sizeof step, "[%d/%d] ", ++taken, toMeasure);
      progress.start(step + std::string(m.pageLabel()));
      warmUp(m);
      double spent = 0;
      do {
        sample(m, &spent);
      } while ((m.stopReason = stopReason(m.samples, settings, spent)).empty());
      progress.end("%.3f ms", double(median(m.samples.endToEnd)));
      finish(m);
    }
  } else {
    // Rounds: one sample of every measurement that still needs one, in an order shuffled from
    // the seed, until none does.
    std::vector<Measurement*> active;
    for (Measurement& m : plan) {
      if (m.measured()) active.push_back(&m);
    }
    for (Measurement* m : active) warmUp(*m);
    std::vector<double> spent(plan.size(), 0);
    std::mt19937 shuffle(settings.shuffleSeed);
    for (int round = 1; !active.empty(); ++round) {
      std::shuffle(active.begin(), active.end(), shuffle);
      record->rounds.emplace_back();
      std::vector<Measurement*> still;
      for (Measurement* m : active) {
        record->rounds.back().push_back(m->slot);
        char step[32];
        std::snprintf(step, sizeof step, "[round %d] ", round);
        progress.start(step + std::string(m->pageLabel()));
        double& mine = spent[static_cast<size_t>(m - plan.data())];
        sample(*m, &mine);
        progress.end("%.3f ms", double(m->samples.endToEnd.back()));
        m->stopReason = stopReason(m->samples, settings, mine);
        if (m->stopReason.empty()) still.push_back(m);
      }
      active = still;
    }
    for (Measurement& m : plan) {
      if (m.measured()) finish(m);
    }
  }
  if (settings.keepResults && !settings.hostProduct) record->reference = referenceProduct(A, B, N);

  gpu::freeHost(A);
  gpu::freeHost(B);
  gpu::freeHost(C);
}
