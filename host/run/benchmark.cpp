#include "host/run/benchmark.h"

#include <cstddef>
#include <vector>

#include "host/analysis/statistics.h"
#include "host/harness.h"
#include "host/reference_product.h"
#include "host/run/inputs.h"
#include "host/run/plan.h"
#include "host/run/schedules.h"

namespace {

// The result a GPU measurement is verified by: a run into a poisoned buffer after its timed
// ones, since a fresh device buffer may still hold an earlier algorithm's result, which a kernel
// that writes too little would pass off as its own. The host product keeps its own C as its
// samples leave it.
void keepResult(Measurement& m, const Inputs& in, std::vector<int>* poison) {
  if (!m.onGpu()) return;
  if (poison->empty()) poison->assign(std::size_t(in.N) * in.N, kPoison);
  timeGpuAlgorithm(*m.row, in.A, in.B, in.N, in.C, nullptr, poison->data());
  m.result.assign(in.C, in.C + in.N * in.N);
}

}  // namespace

void benchmarkAll(int matrixSize, float* vremena, const BenchmarkSettings& settings,
                  BenchmarkRecord* record) {
  const int N = matrixSize;
  record->measurements = planRun(N, settings);
  announceSkips(record->measurements);
  const Inputs in = prepareInputs(N, settings.seed);

  std::vector<int> poison;
  const Done done = [&](Measurement& m) {
    if (m.onPage()) vremena[m.slot] = median(m.samples.endToEnd);
    if (settings.keepResults) keepResult(m, in, &poison);
  };
  if (settings.interleave) {
    runInterleaved(record->measurements, in, settings, done, &record->rounds);
  } else {
    runInOrder(record->measurements, in, settings, done);
  }
  if (settings.keepResults && !settings.hostProduct) {
    record->reference = referenceProduct(in.A, in.B, N);
  }
  releaseInputs(in);
}
