#include "host/run/schedules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "device/progress.h"
#include "host/run/failure.h"
#include "host/run/plan.h"
#include "host/run/sample.h"
#include "host/run/warmup.h"
#include "host/statistics.h"

namespace {

std::string step(const char* format, int a, int b = 0) {
  char text[48];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

void runInOrder(RunPlan& plan, const Inputs& in, const BenchmarkSettings& settings,
                const MeasurementResources& resources, const Done& done) {
  const gpu::Progress progress(settings.progress);
  const int toMeasure = measuredCount(plan.measurements);
  gpu::Milestones milestones(settings.logLines && plan.sweep,
                             "matmul-bench: --explore:", "measurements taken", toMeasure);
  int taken = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (Measurement& m : plan.measurements) {
    if (!m.measured()) continue;
    if (m.cached) {  // taken by an earlier run: ended as it is
      done(m);
      continue;
    }
    // In a sweep, after the first, an estimate of the time left: the measurements so far, on
    // average.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::string left =
        taken == 0 || !plan.sweep
            ? ""
            : step("(about %ds left) ", int(elapsed / taken * (toMeasure - taken)));
    progress.start(step("[%d/%d] ", ++taken, toMeasure) + left + m.shownLabel());
    const bool sampled = guarded(m, [&] {
      warmUp(m, in, settings);
      double spent = 0;
      do {
        takeSample(m, in, settings, resources, &spent);
      } while ((m.stopReason = stopReason(m, settings, spent)) == StopReason::None);
    });
    if (!sampled) {
      progress.end("failed");
      milestones.step();
      continue;
    }
    progress.end("%.3f ms", double(median(m.samples.endToEnd)));
    milestones.step();
    guarded(m, [&] { done(m); });
  }
}

void runInterleaved(RunPlan& plan, const Inputs& in, const BenchmarkSettings& settings,
                    const MeasurementResources& resources, const Done& done,
                    std::vector<std::vector<int>>* rounds) {
  const gpu::Progress progress(settings.progress);
  std::vector<Measurement*> active;
  for (Measurement& m : plan.measurements) {
    if (m.measured() && !m.cached) active.push_back(&m);
  }
  std::vector<Measurement*> warm;
  for (Measurement* m : active) {
    if (guarded(*m, [&] { warmUp(*m, in, settings); })) warm.push_back(m);
  }
  active = warm;
  Measurement* const first = plan.measurements.data();
  std::vector<double> spent(plan.measurements.size(), 0);
  std::mt19937 shuffle(settings.seed);
  for (int round = 1; !active.empty(); ++round) {
    std::shuffle(active.begin(), active.end(), shuffle);
    rounds->emplace_back();
    std::vector<Measurement*> still;
    for (Measurement* m : active) {
      rounds->back().push_back(static_cast<int>(m - first));
      progress.start(step("[round %d] ", round) + m->shownLabel());
      double& mine = spent[static_cast<size_t>(m - first)];
      if (!guarded(*m, [&] { takeSample(*m, in, settings, resources, &mine); })) {
        progress.end("failed");
        continue;
      }
      progress.end("%.3f ms", double(m->samples.endToEnd.back()));
      m->stopReason = stopReason(*m, settings, mine);
      if (m->stopReason == StopReason::None) still.push_back(m);
    }
    active = still;
    if (settings.logLines && plan.sweep) {
      std::fprintf(stderr, "matmul-bench: --explore: round %d taken, %zu measurements to go\n",
                   round, active.size());
    }
  }
  for (Measurement& m : plan.measurements) {
    if (m.measured()) guarded(m, [&] { done(m); });
  }
}
