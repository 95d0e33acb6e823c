#include "host/results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

const char kCpuKernel[] = "host product";

struct Summary {
  double median = 0, min = 0, max = 0, mean = 0, stddev = 0;
};

// Median, extremes, mean and sample standard deviation (0 for a single sample).
Summary summarise(const std::vector<float>& samples) {
  if (samples.empty()) return {};
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  double sum = 0;
  for (float v : samples) sum += v;
  const double mean = sum / double(samples.size());
  double squares = 0;
  for (float v : samples) squares += (v - mean) * (v - mean);
  const double stddev = samples.size() > 1 ? std::sqrt(squares / double(samples.size() - 1)) : 0.0;
  return Summary{median(samples), *lo, *hi, mean, stddev};
}

const char* verdictWord(const Measurement& m) {
  if (!m.verdict) return nullptr;
  return m.verdict->ok() ? "ok" : "wrong";
}

}  // namespace

double gops(int n, double ms) {
  if (ms <= 0) return 0;
  const double ops = 2.0 * n * double(n) * n;
  return ops / (ms * 1e6);
}

void printVerdicts(const BenchmarkRecord& record) {
  for (const Measurement& m : record.measurements) {
    if (m.verdict) std::printf("%s: %s\n", m.pageLabel(), verdictText(*m.verdict).c_str());
  }
  std::fflush(stdout);
}

void printDetails(const RunFacts& facts, const BenchmarkRecord& record) {
  std::printf("%-38s %12s %12s %10s %10s %21s %23s %s\n", "algorithm", "end-to-end", "kernel",
              "GOP/s e2e", "GOP/s krn", "mean +- sd (ms)", "spread (min..max, ms)", "verdict");
  for (const Measurement& m : record.measurements) {
    if (!m.measured()) {
      std::printf("%-38s skipped: %s\n", m.pageLabel(), m.skipped.c_str());
      continue;
    }
    const Summary e2e = summarise(m.samples.endToEnd);
    const Summary krn = summarise(m.samples.kernel);
    char kernelMs[32] = "-", kernelGops[32] = "-", spread[64], spreadOfMean[64];
    if (!m.samples.kernel.empty()) {
      std::snprintf(kernelMs, sizeof kernelMs, "%.3f ms", krn.median);
      std::snprintf(kernelGops, sizeof kernelGops, "%.3f", gops(facts.n, krn.median));
    }
    std::snprintf(spread, sizeof spread, "%.3f..%.3f (%zu)", e2e.min, e2e.max,
                  m.samples.endToEnd.size());
    std::snprintf(spreadOfMean, sizeof spreadOfMean, "%.3f +- %.3f", e2e.mean, e2e.stddev);
    const char* verdict = verdictWord(m);
    char e2eMs[32];
    std::snprintf(e2eMs, sizeof e2eMs, "%.3f ms", e2e.median);
    std::printf("%-38s %12s %12s %10.3f %10s %21s %23s %s\n", m.pageLabel(), e2eMs, kernelMs,
                gops(facts.n, e2e.median), kernelGops, spreadOfMean, spread,
                verdict ? verdict : "-");
  }
  std::fflush(stdout);
}

namespace {

using json = nlohmann::ordered_json;

json runObject(const RunFacts& facts) {
  json environment = json::object();
  for (const auto& [name, value] : facts.environment) environment[name] = value;
  return {{"program", "matmul-bench"},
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
          {"environment", environment}};
}

// A figure, or null where the measurement has none.
json figure(bool present, double value) { return present ? json(value) : json(); }

// The statistics of a set of samples under a prefix: median, min, max, mean, stddev.
void putStatistics(json* m, const std::string& prefix, const std::vector<float>& samples) {
  const Summary s = summarise(samples);
  const bool any = !samples.empty();
  (*m)[prefix + "_median"] = figure(any, s.median);
  (*m)[prefix + "_min"] = figure(any, s.min);
  (*m)[prefix + "_max"] = figure(any, s.max);
  (*m)[prefix + "_mean"] = figure(any, s.mean);
  (*m)[prefix + "_stddev"] = figure(any, s.stddev);
}

json measurementObject(const RunFacts& facts, const Measurement& mt) {
  const Samples& s = mt.samples;
  json m = {
      {"slot", mt.slot}, {"label", mt.pageLabel()}, {"n", facts.n}, {"end_to_end_ms", s.endToEnd}};
  putStatistics(&m, "end_to_end_ms", s.endToEnd);
  m["gops_end_to_end"] = figure(mt.measured(), gops(facts.n, summarise(s.endToEnd).median));
  if (mt.onGpu()) {
    const kernels::KernelInfo& k = *mt.row->kernel;
    const std::optional<gpu::Dim3> grid = gridFor(*mt.row, facts.n);
    m["algorithm"] = mt.row->number;
    m["kernel"] = k.name;
    m["region"] = {k.regionRows, k.regionCols};
    m["grid"] = grid ? json{grid->x, grid->y, grid->z} : json();
    m["block"] = {kernels::kBlockSide, kernels::kBlockSide, 1};
    m["shared_bytes"] = k.sharedBytes;
  } else {
    m["algorithm"] = nullptr;
    m["kernel"] = kCpuKernel;
    m["region"] = nullptr;
    m["grid"] = nullptr;
    m["block"] = nullptr;
    m["shared_bytes"] = nullptr;
  }
  m["kernel_ms"] = s.kernel;
  putStatistics(&m, "kernel_ms", s.kernel);
  m["gops_kernel"] = figure(!s.kernel.empty(), gops(facts.n, summarise(s.kernel).median));
  const char* verdict = verdictWord(mt);
  m["verdict"] = verdict ? json(verdict) : json(nullptr);
  m["skipped"] = mt.measured() ? json(nullptr) : json(mt.skipped);
  return m;
}

json document(const RunFacts& facts, const BenchmarkRecord& record) {
  json measurements = json::array();
  for (const Measurement& m : record.measurements) {
    measurements.push_back(measurementObject(facts, m));
  }
  return {{"run", runObject(facts)}, {"measurements", measurements}};
}

// The field of an object, or null where it has none.
const json& fieldOf(const json& object, const std::string& field) {
  static const json none;
  const auto it = object.find(field);
  return it == object.end() ? none : *it;
}

// A JSON value as one CSV field: numbers exactly as the JSON writes them, arrays as their
// elements separated by blanks, objects as NAME=VALUE pairs, null as nothing.
std::string fieldText(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array() || v.is_object()) {
    std::string out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!out.empty()) out += ' ';
      if (v.is_object()) out += it.key() + "=";
      out += fieldText(*it);
    }
    return out;
  }
  return v.dump();
}

// A CSV field as RFC 4180 has it: quoted when it holds a comma, a quote or a line break, with
// quotes doubled.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The CSV's first columns, as they have always been: a column, and where its value comes from
// (the measurement or the run, a field, and an element of it when the field is an array).
struct Column {
  const char* name;
  bool fromRun;
  const char* field;
  int element;
};

constexpr Column kColumns[] = {
    {"slot", false, "slot", -1},
    {"label", false, "label", -1},
    {"kernel", false, "kernel", -1},
    {"n", false, "n", -1},
    {"grid_x", false, "grid", 0},
    {"grid_y", false, "grid", 1},
    {"block_x", false, "block", 0},
    {"block_y", false, "block", 1},
    {"shared_bytes", false, "shared_bytes", -1},
    {"repeat", true, "repeat", -1},
    {"end_to_end_ms_median", false, "end_to_end_ms_median", -1},
    {"end_to_end_ms_min", false, "end_to_end_ms_min", -1},
    {"end_to_end_ms_max", false, "end_to_end_ms_max", -1},
    {"kernel_ms_median", false, "kernel_ms_median", -1},
    {"gops_end_to_end", false, "gops_end_to_end", -1},
    {"gops_kernel", false, "gops_kernel", -1},
    {"verdict", false, "verdict", -1},
    {"end_to_end_ms_samples", false, "end_to_end_ms", -1},
    {"kernel_ms_samples", false, "kernel_ms", -1},
    {"backend", true, "backend", -1},
    {"device", true, "device", -1},
    {"vendor", true, "vendor", -1},
    {"driver_version", true, "driver_version", -1},
    {"compute_units", true, "compute_units", -1},
    {"clock_mhz", true, "clock_mhz", -1},
    {"seed", true, "seed", -1},
    {"version", true, "version", -1},
    {"date", true, "date", -1},
    {"algorithm", false, "algorithm", -1},
    {"region_rows", false, "region", 0},
    {"region_cols", false, "region", 1},
    {"skipped", false, "skipped", -1},
};

}  // namespace

std::string jsonDocument(const RunFacts& facts, const BenchmarkRecord& record) {
  return document(facts, record).dump(2) + "\n";
}

std::string csvDocument(const RunFacts& facts, const BenchmarkRecord& record) {
  const json doc = document(facts, record);
  const json& run = doc.at("run");
  // After the first columns, every other field of a measurement, then of the run.
  std::vector<std::pair<bool, std::string>> rest;
  const auto used = [](bool fromRun, const std::string& field) {
    for (const Column& c : kColumns) {
      if (c.fromRun == fromRun && field == c.field) return true;
    }
    return false;
  };
  const json& measurements = doc.at("measurements");
  if (!measurements.empty()) {
    for (const auto& [field, value] : measurements[0].items()) {
      if (!used(false, field)) rest.push_back({false, field});
    }
  }
  for (const auto& [field, value] : run.items()) {
    if (!used(true, field)) rest.push_back({true, field});
  }

  std::string out;
  for (const Column& c : kColumns) out += std::string(out.empty() ? "" : ",") + c.name;
  for (const auto& [fromRun, field] : rest) {
    out += fromRun ? ",run_" : ",";
    out += field;
  }
  out += "\r\n";
  for (const json& m : measurements) {
    std::string line;
    for (const Column& c : kColumns) {
      const json& v = fieldOf(c.fromRun ? run : m, c.field);
      const json& cell = c.element >= 0 && v.is_array() ? v[c.element] : v;
      line += std::string(line.empty() ? "" : ",") + csvField(fieldText(cell));
    }
    for (const auto& [fromRun, field] : rest) {
      line += ',';
      line += csvField(fieldText(fieldOf(fromRun ? run : m, field)));
    }
    out += line + "\r\n";
  }
  return out;
}
