/*
 * Builds the JSON document of a run, which the CSV writers read as well. Each measurement becomes
 * an object with the core's fields, to which the stages add theirs by the measurement's index; the
 * run's own object is made after them in the same way. A core value that does not exist is written
 * as null or an empty array instead of being left out, so that measurements of the GPU and of the
 * host have the same core keys.
 */
#include "host/output/document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/thresholds.h"

namespace {

const char kCpuKernel[] = "host product";

// The name and value lists start as empty objects, so a run without labels writes {} and not null;
// a name given twice keeps its last value. The device's UUID, its PCI address and the verification
// reference become null when empty, while the other strings are written as they are, even when
// empty.
json runObject(const RunFacts& facts) {
  json environment = json::object();
  for (const auto& [name, value] : facts.environment) environment[name] = value;
  json scheduler = json::object();
  for (const auto& [name, value] : facts.scheduler) scheduler[name] = value;
  json labels = json::object();
  for (const auto& [name, value] : facts.labels) labels[name] = value;
  json run = {
      {"program", "matmul-bench"},
      {"schema_version", kSchemaVersion},
      {"version", facts.version},
      {"revision", facts.revision},
      {"backend", facts.device.backend},
      {"device", facts.device.name},
      {"vendor", facts.device.vendor},
      {"driver_version", facts.device.driver},
      {"driver_cuda_version", facts.device.driverCudaVersion},
      {"runtime_version", facts.device.runtimeVersion},
      {"platform", facts.device.platform},
      {"compute_units", facts.device.computeUnits},
      {"clock_mhz", facts.device.clockMHz},
      {"memory_bytes", facts.device.memoryBytes},
      {"largest_allocation_bytes", facts.device.largestAllocationBytes},
      {"cache_bytes", facts.device.cacheBytes},
      {"host_name", facts.hostName},
      {"device_uuid", facts.device.uuid.empty() ? json() : json(facts.device.uuid)},
      {"pci_address", facts.device.pciAddress.empty() ? json() : json(facts.device.pciAddress)},
      {"n", facts.n},
      {"seed", facts.seed},
      {"repeat", facts.repeat},
      {"date", facts.date},
      {"command_line", facts.commandLine},
      {"host_cpu", facts.hostCpu},
      {"os", facts.os},
      {"kernel_release", facts.kernelRelease},
      {"compiler", facts.compiler},
      {"backends_built", facts.backends},
      {"environment", environment},
      {"scheduler", scheduler},
      {"labels", labels},
      {"warnings", facts.warnings},
      {"thresholds", {{"noisy_spread", kNoisySpread}}},
      {"verified_against", facts.verifiedAgainst.empty() ? json() : json(facts.verifiedAgainst)}};
  return run;
}

// A figure, or null where the measurement has none.
json figure(bool present, double value) { return present ? json(value) : json(); }

// The statistics of a kind of time under a prefix: median, min, max, mean, stddev.
void putStatistics(json* m, const std::string& prefix, const TimeFigures& t) {
  (*m)[prefix + "_median"] = figure(t.taken, t.ms.median);
  (*m)[prefix + "_min"] = figure(t.taken, t.ms.min);
  (*m)[prefix + "_max"] = figure(t.taken, t.ms.max);
  (*m)[prefix + "_mean"] = figure(t.taken, t.ms.mean);
  (*m)[prefix + "_stddev"] = figure(t.taken, t.ms.stddev);
}

// The rates of the slowest and the fastest sample of a kind of time.
void putRates(json* m, const std::string& prefix, const TimeFigures& t) {
  (*m)[prefix + "_min"] = figure(t.taken, t.sampleGops.min);
  (*m)[prefix + "_max"] = figure(t.taken, t.sampleGops.max);
}

// Both branches below must set the same keys: the CSV writer takes its further columns from the
// first measurement alone, so a key missing there would lose its column for every row.
json measurementObject(const RunFacts& facts, const MeasurementFigures& f) {
  const Measurement& mt = *f.measurement;
  const Samples& s = mt.samples;
  json m = {{"slot", mt.slot == kNoSlot ? json() : json(mt.slot)},
            {"label", mt.pageLabel()},
            {"n", facts.n},
            {"end_to_end_ms", s.endToEnd}};
  // The statistics are null when no time was taken, while the sample array above stays an array,
  // so a reader can still ask for its size.
  putStatistics(&m, "end_to_end_ms", f.endToEnd);
  m["gops_end_to_end"] = figure(mt.measured(), f.endToEnd.gops);
  putRates(&m, "gops_end_to_end", f.endToEnd);
  if (mt.onGpu()) {
    const kernels::KernelInfo& k = *mt.row->kernel;
    // There may be no grid for this kernel at this N; the field is then null.
    const std::optional<gpu::Dim3> grid = gridFor(*mt.row, facts.n);
    m["algorithm"] = mt.row->number;
    m["kernel"] = k.name;
    m["region"] = {k.regionRows, k.regionCols};
    m["grid"] = grid ? json{grid->x, grid->y, grid->z} : json();
    m["block"] = {kernels::kBlockSide, kernels::kBlockSide, 1};
    m["shared_bytes"] = k.sharedBytes;
    char colour[8];
    // The buffer holds exactly the hash sign, six digits and the terminator. Leading zeros are
    // kept, so 0x00ff7f gives "#00ff7f".
    std::snprintf(colour, sizeof colour, "#%06x", mt.row->colour);
    m["colour"] = colour;  // its bar's, from its registry row
    m["set"] = mt.row->set == kernels::Set::Core     ? "core"
               : mt.row->set == kernels::Set::Ladder ? "ladder"
                                                     : "point";
  } else {
    m["algorithm"] = nullptr;
    m["kernel"] = kCpuKernel;
    m["region"] = nullptr;
    m["grid"] = nullptr;
    m["block"] = nullptr;
    m["shared_bytes"] = nullptr;
    m["colour"] = nullptr;
    m["set"] = nullptr;
  }
  m["cpu_ms"] = s.cpu;
  // Null when no clock was sampled, unlike the kernel times, which stay an empty array; the long
  // CSV gives an empty cell for both.
  m["sample_clock_mhz"] = s.clockMhz.empty() ? json() : json(s.clockMhz);
  m["throttled_samples"] = s.throttled;
  m["kernel_ms"] = s.kernel;
  putStatistics(&m, "kernel_ms", f.kernel);
  m["gops_kernel"] = figure(f.kernel.taken, f.kernel.gops);
  putRates(&m, "gops_kernel", f.kernel);
  // The verdict is a C string that may be null, and a JSON string cannot be built from a null
  // pointer, hence the test first.
  m["verdict"] = f.verdict ? json(f.verdict) : json(nullptr);
  m["skipped"] = mt.skipped.empty() ? json(nullptr) : json(mt.skipped);
  m["failed"] = mt.failed.empty() ? json(nullptr) : json(mt.failed);
  // A stop reason is given only for a measurement that ran; a skipped or failed one has its reason
  // in the fields above.
  m["stop_reason"] = mt.measured() ? json(stopReasonName(mt.stopReason)) : json(nullptr);
  return m;
}

}  // namespace

// Each call builds the document afresh and calls the stages' writers again, once for each output
// that asks for it.
json runDocument(const RunAnalysis& analysis) {
  json measurements = json::array();
  for (std::size_t i = 0; i < analysis.measurements.size(); ++i) {
    json m = measurementObject(*analysis.facts, analysis.measurements[i]);
    // The stages write after the core, in their list order, and can therefore see or replace the
    // fields already there. The index i is the position in analysis.measurements, which is also
    // the position in the output array, since skipped measurements are kept.
    for (const Stage* stage : analysis.stages) stage->writeMeasurement(i, &m);
    measurements.push_back(std::move(m));
  }
  json run = runObject(*analysis.facts);
  const BenchmarkRecord& record = *analysis.record;
  run["interleave_rounds"] = record.rounds.empty() ? json() : json(record.rounds);
  for (const Stage* stage : analysis.stages) stage->writeRun(&run);
  // Each inner pair begins with a string, so the JSON library makes this an object and not an
  // array of arrays.
  return {{"run", run}, {"measurements", measurements}};
}
