#include "host/run/benchmark.h"

#include <cstddef>
#include <cstdio>
#include <vector>

#include "host/explore/cache.h"
#include "host/harness.h"
#include "host/reference_product.h"
#include "host/run/failure.h"
#include "host/run/inputs.h"
#include "host/run/plan.h"
#include "host/run/schedules.h"
#include "host/statistics.h"

namespace {

// The result a GPU measurement is verified by: a run into a poisoned buffer after its timed
// ones, since a fresh device buffer may still hold an earlier algorithm's result, which a kernel
// that writes too little would pass off as its own. The host product keeps its own C as its
// samples leave it.
void keepResult(Measurement& m, const Inputs& in, std::vector<int>* poison) {
  if (!m.onGpu() || m.verdict) return;
  if (poison->empty()) poison->assign(std::size_t(in.N) * in.N, kPoison);
  timeGpuAlgorithm(*m.row, in.A, in.B, in.N, in.C, nullptr, poison->data());
  m.result.assign(in.C, in.C + in.N * in.N);
}

// Every point of an explored space checked against the reference product before it is timed,
// its verdict kept (a run's verification does not check it again): a wrong one is said on
// standard error and left out.
void checkPoints(std::vector<Measurement>& plan, const Inputs& in, std::vector<int>* poison) {
  std::vector<int> reference;
  for (Measurement& m : plan) {
    if (!m.onGpu() || !m.measured() || m.cached || m.row->set != kernels::Set::Point) continue;
    if (reference.empty()) reference = referenceProduct(in.A, in.B, in.N);
    if (poison->empty()) poison->assign(std::size_t(in.N) * in.N, kPoison);
    const auto check = [&] {
      timeGpuAlgorithm(*m.row, in.A, in.B, in.N, in.C, nullptr, poison->data());
    };
    if (!guarded(m, check)) continue;
    m.verdict = compareResults(std::vector<int>(in.C, in.C + in.N * in.N), reference, in.N);
    if (m.verdict->ok()) continue;
    m.skipped = "its result is " + verdictText(*m.verdict);
    std::fprintf(stderr, "matmul-bench: %s: %s; left out of the map\n", m.pageLabel(),
                 m.skipped.c_str());
  }
}

// The plan's measurements, each verified point first; its findings into *record.
void measureAll(RunPlan* plan, const Inputs& in, const BenchmarkSettings& settings,
                const MeasurementResources& resources, float* vremena, std::vector<int>* poison,
                BenchmarkRecord* record) {
  checkPoints(plan->measurements, in, poison);
  const Done done = [&](Measurement& m) {
    if (m.onPage()) vremena[m.slot] = median(m.samples.endToEnd);
    const bool point = m.onGpu() && m.row->set == kernels::Set::Point;
    if (point && !m.cached && resources.pointCache) explore::keep(*resources.pointCache, m);
    if (settings.keepResults) keepResult(m, in, poison);
  };
  if (plan->schedule == Schedule::Interleaved) {
    runInterleaved(*plan, in, settings, resources, done, &record->rounds);
  } else {
    runInOrder(*plan, in, settings, resources, done);
  }
}

}  // namespace

BenchmarkRecord benchmarkAll(int matrixSize, float* vremena, RunPlan plan,
                             const BenchmarkSettings& settings,
                             const MeasurementResources& resources) {
  const int N = matrixSize;
  announceSkips(plan.measurements);
  const Inputs in = prepareInputs(N, settings.seed);

  std::vector<int> poison;
  if (const explore::Cache* cache = resources.pointCache) {
    const int taken = explore::takeCached(*cache, &plan.measurements);
    if (taken > 0) {
      std::fprintf(stderr,
                   "matmul-bench: --explore: %d point%s from %s, measured by %san earlier run "
                   "with the same device, revision, N and options (delete it to measure them "
                   "again)\n",
                   taken, taken == 1 ? "" : "s", cache->path.c_str(),
                   cache->searched ? "this run's search or " : "");
    }
  }
  BenchmarkRecord record;
  try {
    measureAll(&plan, in, settings, resources, vremena, &poison, &record);
  } catch (const DeviceLost& lost) {
    std::fprintf(stderr, "matmul-bench: %s; the run stops and writes what it completed\n",
                 lost.what());
    markUnmeasured(&plan.measurements, lost.what());
  }
  record.measurements = std::move(plan.measurements);
  if (settings.keepResults && !settings.hostProduct) {
    record.reference = referenceProduct(in.A, in.B, N);
  }
  releaseInputs(in);
  return record;
}
