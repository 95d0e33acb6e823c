// Bencher's Metric Format: one benchmark per algorithm and N, each with its measures: latency in
// nanoseconds (the median end-to-end time, between the fastest and the slowest sample), the
// same of the kernel alone when it was taken, throughput in operations per second, and the
// stages' measures (the fraction of its binding roof when the run measured the ceilings).
#include "host/output/document.h"
#include "host/output/formats.h"

namespace {

json measure(double value, double lower, double upper) {
  return {{"value", value}, {"lower_value", lower}, {"upper_value", upper}};
}

}  // namespace

std::string bencherDocument(const RunAnalysis& analysis) {
  const double ops = analysis.opsPerProduct;
  json out = json::object();
  for (std::size_t i = 0; i < analysis.measurements.size(); ++i) {
    const MeasurementFigures& f = analysis.measurements[i];
    if (!f.measurement->measured()) continue;
    json measures = json::object();
    const Summary& e2e = f.endToEnd.ms;
    measures["latency"] = measure(e2e.median * 1e6, e2e.min * 1e6, e2e.max * 1e6);
    if (f.kernel.taken) {
      const Summary& k = f.kernel.ms;
      measures["kernel-latency"] = measure(k.median * 1e6, k.min * 1e6, k.max * 1e6);
    }
    measures["throughput"] =
        measure(ops / (e2e.median / 1e3), ops / (e2e.max / 1e3), ops / (e2e.min / 1e3));
    for (const Stage* stage : analysis.stages) stage->writeBencher(i, &measures);
    out[f.name] = measures;
  }
  return out.dump(2) + "\n";
}
