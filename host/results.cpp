/*
 * Turns a run's facts and measurements into text: verdict lines, ceilings and a details table on
 * standard output, and the JSON and CSV documents as returned strings. Both documents come from
 * one JSON tree that document() builds; csvDocument flattens that tree instead of reading the
 * record again, so a field added to every measurement reaches the CSV as a further column. The
 * table and the tree share summarise, gops and standingOf, which keeps their figures in agreement.
 * A figure that a measurement lacks is null in the tree and from there an empty CSV field.
 */
#include "host/results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/roofline.h"

namespace {

// Fills the kernel field of a measurement that did not run on the GPU, whose algorithm, region,
// grid and block are null.
const char kCpuKernel[] = "host product";

// All zeros for an empty set of samples, so a caller that must tell "no samples" from a time of
// zero has to test the samples themselves.
struct Summary {
  double median = 0, min = 0, max = 0, mean = 0, stddev = 0;
};

// Median, extremes, mean and sample standard deviation (0 for a single sample).
Summary summarise(const std::vector<float>& samples) {
  // Has to come first: below, the extremes are dereferenced and the sum is divided by the number
  // of samples.
  if (samples.empty()) return {};
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  double sum = 0;
  for (float v : samples) sum += v;
  const double mean = sum / double(samples.size());
  double squares = 0;
  for (float v : samples) squares += (v - mean) * (v - mean);
  // Divides by one less than the count: samples 1, 2 and 3 have mean 2 and squares 2, which gives
  // sqrt(2 / 2) = 1.
  const double stddev = samples.size() > 1 ? std::sqrt(squares / double(samples.size() - 1)) : 0.0;
  return Summary{median(samples), *lo, *hi, mean, stddev};
}

// A null pointer means not verified, which the table shows as a dash and the JSON as null.
const char* verdictWord(const Measurement& m) {
  if (!m.verdict) return nullptr;
  return m.verdict->ok() ? "ok" : "wrong";
}

}  // namespace

double gops(int n, double ms) {
  // Keeps the zero median of an empty sample set from becoming a division by zero.
  if (ms <= 0) return 0;
  // The leading 2.0 makes the whole product a double; at n = 2048 it is 17179869184, more than a
  // 32-bit int holds.
  const double ops = 2.0 * n * double(n) * n;
  // Milliseconds to seconds and operations to giga-operations together leave a factor of 1e6: n =
  // 1000 in 100 ms is 2e9 / 1e8 = 20 GOP/s.
  return ops / (ms * 1e6);
}

void printVerdicts(const BenchmarkRecord& record) {
  for (const Measurement& m : record.measurements) {
    if (m.verdict) std::printf("%s: %s\n", m.pageLabel(), verdictText(*m.verdict).c_str());
  }
  // Standard output may be buffered when it goes to a file or a pipe; flushing hands these lines
  // on before whatever the run does next.
  std::fflush(stdout);
}

void printCeilings(const Ceilings& c) {
  std::printf("ceilings (best of %d kernel-only launches of each probe):\n", c.repeats);
  std::printf("  %-22s %12.3f GOP/s", "integer multiply-add", c.integer.best);
  // Zero or less means there is no data sheet figure, so the percentage and its division are left
  // out; ceilingsObject writes null in the same case.
  if (c.theoreticalIntegerGops > 0) {
    std::printf("   (the data sheet's %.1f GOP/s: %.1f%%)", c.theoreticalIntegerGops,
                100 * c.integer.best / c.theoreticalIntegerGops);
  }
  // The buffer size covers the three arrays together, so a third of it is one array: 768 MiB
  // prints as 3 x 256 MiB.
  std::printf("\n  %-22s %12.3f GB/s    (a[i] = b[i] + q c[i] over 3 x %.0f MiB)\n",
              "global memory", c.global.best, c.global.bufferBytes / 3 / (1 << 20));
  std::printf("  %-22s %12.3f GB/s\n", "shared memory", c.shared.best);
  std::fflush(stdout);
}

namespace {

// The kernel-only rate of a GPU measurement against the ceilings, where it has one.
struct Standing {
  Traffic traffic;
  Roofline roofline;
  // Empty when the measurement was skipped or has no kernel samples; the traffic and the roofline
  // need no timing and are filled all the same.
  std::optional<double> kernelGops;
};

std::optional<Standing> standingOf(const RunFacts& facts, const Measurement& m) {
  // The GPU test also guards the next lines, which read the measurement's row and its kernel.
  if (!facts.ceilings || !m.onGpu()) return std::nullopt;
  Standing s;
  s.traffic = trafficOf(*m.row->kernel);
  s.roofline = rooflineOf(s.traffic, *facts.ceilings);
  if (m.measured() && !m.samples.kernel.empty()) {
    s.kernelGops = gops(facts.n, summarise(m.samples.kernel).median);
  }
  return s;
}

}  // namespace

void printDetails(const RunFacts& facts, const BenchmarkRecord& record) {
  // These widths have to match the row formats below, column by column, or the table loses its
  // alignment.
  std::printf("%-38s %12s %12s %10s %10s %21s %23s %s", "algorithm", "end-to-end", "kernel",
              "GOP/s e2e", "GOP/s krn", "mean +- sd (ms)", "spread (min..max, ms)", "verdict");
  if (facts.ceilings) {
    std::printf(" %8s %8s %10s %9s", "% int", "bound", "% roofline", "occupancy");
  }
  std::printf("\n");
  for (const Measurement& m : record.measurements) {
    // A skipped measurement gets its label and reason only, since its summaries would print as
    // zeros.
    if (!m.measured()) {
      std::printf("%-38s skipped: %s\n", m.pageLabel(), m.skipped.c_str());
      continue;
    }
    const Summary e2e = summarise(m.samples.endToEnd);
    const Summary krn = summarise(m.samples.kernel);
    // The dashes stay in place when there are no kernel samples, as for a measurement timed end to
    // end only.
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
    // With ceilings more columns follow, so the verdict is padded to the 7 characters of its
    // heading; without them it ends the row.
    std::printf(facts.ceilings ? "%-38s %12s %12s %10.3f %10s %21s %23s %-7s"
                               : "%-38s %12s %12s %10.3f %10s %21s %23s %s",
                m.pageLabel(), e2eMs, kernelMs, gops(facts.n, e2e.median), kernelGops, spreadOfMean,
                spread, verdict ? verdict : "-");
    // Rows without a kernel rate, the host product's among them, end after the verdict.
    if (const std::optional<Standing> s = standingOf(facts, m); s && s->kernelGops) {
      char occupancy[16] = "-";
      // A negative occupancy means none was reported and keeps the dash; otherwise it is a
      // fraction, so 0.75 prints as 75%.
      if (m.resources && m.resources->occupancy >= 0) {
        std::snprintf(occupancy, sizeof occupancy, "%.0f%%", 100 * m.resources->occupancy);
      }
      // Each percent sign takes one character of its heading's width, hence 7 for 8 and 9 for 10.
      // A kernel at 300 GOP/s under an integer peak of 1000 and an attainable 600 shows 30.0% and
      // 50.0%.
      std::printf(" %7.1f%% %8s %9.1f%% %9s", 100 * *s->kernelGops / s->roofline.integerGops,
                  s->roofline.binding, 100 * *s->kernelGops / s->roofline.attainableGops,
                  occupancy);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

namespace {

using json = nlohmann::ordered_json;

// A probe's figures under its name: its samples in the rate's unit, the kernel, its blocks, the
// device memory it used and its work per launch.
void probeFields(json* c, const std::string& name, const char* unit, const char* work,
                 const ProbeResult& p) {
  (*c)[name + "_" + unit + "_samples"] = p.rates;
  (*c)[name + "_kernel"] = p.kernel;
  (*c)[name + "_blocks"] = p.blocks;
  (*c)[name + "_buffer_bytes"] = p.bufferBytes;
  (*c)[name + "_" + work + "_per_launch"] = p.work;
}

json ceilingsObject(const Ceilings& c) {
  json o = {{"repeats", c.repeats},
            {"integer_gops", c.integer.best},
            {"global_gbps", c.global.best},
            {"shared_gbps", c.shared.best},
            {"theoretical_integer_gops",
             c.theoreticalIntegerGops > 0 ? json(c.theoreticalIntegerGops) : json()}};
  probeFields(&o, "integer", "gops", "ops", c.integer);
  probeFields(&o, "global", "gbps", "bytes", c.global);
  probeFields(&o, "shared", "gbps", "bytes", c.shared);
  return o;
}

// A figure the runtime reports, or null where it reports none (-1).
template <typename T>
json reported(T value) {
  // Zero is a figure and stays one: a kernel that uses 0 shared bytes reports 0, not null.
  return value >= 0 ? json(value) : json();
}

json resourcesObject(const gpu::KernelResources& r) {
  return {{"registers", reported(r.registers)},
          {"shared_bytes", reported(r.sharedBytes)},
          {"local_bytes", reported(r.localBytes)},
          {"max_threads_per_block", reported(r.maxThreadsPerBlock)},
          {"preferred_multiple", reported(r.preferredMultiple)},
          {"blocks_per_unit", reported(r.blocksPerUnit)},
          {"occupancy", reported(r.occupancy)}};
}

// The traffic model, the roofline and the resources of a measurement of a run with ceilings:
// null objects for the host product.
void putStanding(json* m, const RunFacts& facts, const Measurement& mt) {
  const std::optional<Standing> s = standingOf(facts, mt);
  // The groups are written as null rather than left out because csvDocument takes its field names
  // from the first measurement, which may be the host product.
  if (!s) {
    (*m)["model"] = nullptr;
    (*m)["roofline"] = nullptr;
    (*m)["resources"] = nullptr;
    return;
  }
  // The shared ceiling is null for an algorithm that reads no shared memory, as it takes no part
  // in the minimum. The two fractions are plain ratios, 0.5 where the table prints 50.0%.
  const Roofline& r = s->roofline;
  (*m)["model"] = {{"global_words_per_mad", s->traffic.globalWordsPerMad},
                   {"shared_words_per_mad", s->traffic.sharedWordsPerMad},
                   {"global_ops_per_byte", opsPerByte(s->traffic.globalWordsPerMad)},
                   {"shared_ops_per_byte", opsPerByte(s->traffic.sharedWordsPerMad)}};
  (*m)["roofline"] = {
      {"integer_gops", r.integerGops},
      {"global_gops", r.globalGops},
      {"shared_gops", s->traffic.sharedWordsPerMad > 0 ? json(r.sharedGops) : json()},
      {"attainable_gops", r.attainableGops},
      {"binding", r.binding},
      {"integer_peak_fraction", s->kernelGops ? json(*s->kernelGops / r.integerGops) : json()},
      {"fraction", s->kernelGops ? json(*s->kernelGops / r.attainableGops) : json()}};
  (*m)["resources"] = mt.resources ? resourcesObject(*mt.resources) : json();
}

json runObject(const RunFacts& facts) {
  // Starts as an object so that a run with no settings writes an empty object, not null.
  json environment = json::object();
  for (const auto& [name, value] : facts.environment) environment[name] = value;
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
      {"warnings", facts.warnings},
      {"verified_against", facts.verifiedAgainst.empty() ? json() : json(facts.verifiedAgainst)}};
  // Present only when the run measured ceilings; otherwise the CSV has no columns for them either.
  if (facts.ceilings) run["ceilings"] = ceilingsObject(*facts.ceilings);
  return run;
}

// A figure, or null where the measurement has none.
json figure(bool present, double value) { return present ? json(value) : json(); }

// The statistics of a set of samples under a prefix: median, min, max, mean, stddev.
void putStatistics(json* m, const std::string& prefix, const std::vector<float>& samples) {
  const Summary s = summarise(samples);
  // Without this test the zeros that summarise gives for no samples would read as measured times.
  const bool any = !samples.empty();
  (*m)[prefix + "_median"] = figure(any, s.median);
  (*m)[prefix + "_min"] = figure(any, s.min);
  (*m)[prefix + "_max"] = figure(any, s.max);
  (*m)[prefix + "_mean"] = figure(any, s.mean);
  (*m)[prefix + "_stddev"] = figure(any, s.stddev);
}

// Fields keep the order in which they are added here, and the CSV's later columns follow it. Both
// branches below must write the same fields, since the first measurement names them for all.
json measurementObject(const RunFacts& facts, const Measurement& mt) {
  const Samples& s = mt.samples;
  json m = {
      {"slot", mt.slot}, {"label", mt.pageLabel()}, {"n", facts.n}, {"end_to_end_ms", s.endToEnd}};
  putStatistics(&m, "end_to_end_ms", s.endToEnd);
  m["gops_end_to_end"] = figure(mt.measured(), gops(facts.n, summarise(s.endToEnd).median));
  if (mt.onGpu()) {
    const kernels::KernelInfo& k = *mt.row->kernel;
    // There may be no grid for this N, in which case the field is null.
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
  // Depends on the run alone, so either all measurements of a document have these groups or none
  // has.
  if (facts.ceilings) putStanding(&m, facts, mt);
  return m;
}

json document(const RunFacts& facts, const BenchmarkRecord& record) {
  // An empty record then gives an empty array, which csvDocument can still loop over.
  json measurements = json::array();
  for (const Measurement& m : record.measurements) {
    measurements.push_back(measurementObject(facts, m));
  }
  return {{"run", runObject(facts)}, {"measurements", measurements}};
}

// The field of an object, or null where it has none.
const json& fieldOf(const json& object, const std::string& field) {
  // Static because a reference to it is returned and has to outlive the call.
  static const json none;
  const auto it = object.find(field);
  return it == object.end() ? none : *it;
}

// A JSON value as one CSV field: numbers exactly as the JSON writes them, arrays as their
// elements separated by blanks, objects as NAME=VALUE pairs, null as nothing.
std::string fieldText(const json& v) {
  if (v.is_null()) return "";
  // Taken without the quotes that dump would add; csvField adds its own where the text needs them.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array() || v.is_object()) {
    std::string out;
    // Elements go through fieldText again, so nested values work too: the array 256, 256, 1
    // becomes 256 256 1, and an object with A as 1 and B as 2 becomes A=1 B=2.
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
    // The extra quote goes before the original one: a"b comes out as "a""b".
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
  // May differ from the column's name: end_to_end_ms_samples takes its value from end_to_end_ms.
  const char* field;
  // -1 takes the whole field, 0 or more that element of its array.
  int element;
};

// The order here is the order in the file. A field named here, even for one element, is not added
// again among the later columns.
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

namespace {

// The groups of fields whose members get a column each in the CSV, as GROUP_MEMBER.
bool flattened(bool fromRun, const std::string& field) {
  // Other objects of the run, such as its environment, stay in one column as pairs.
  if (fromRun) return field == "ceilings";
  return field == "model" || field == "roofline" || field == "resources";
}

// A column after the first ones: a field of the measurement or the run, or a member of a group.
struct Field {
  bool fromRun;
  std::string field;
  std::string member;  // empty for a field itself
};

const json& valueOf(const Field& f, const json& run, const json& m) {
  const json& v = fieldOf(f.fromRun ? run : m, f.field);
  if (f.member.empty()) return v;
  static const json none;
  // A group that is null for this measurement gives null for each member, so the row keeps its
  // empty cells and stays aligned with the header.
  return v.is_object() ? fieldOf(v, f.member) : none;
}

}  // namespace

std::string csvDocument(const RunFacts& facts, const BenchmarkRecord& record) {
  const json doc = document(facts, record);
  const json& run = doc.at("run");
  const json& measurements = doc.at("measurements");
  // After the first columns, every other field of a measurement, then of the run; a group's
  // members as its first object among the measurements has them.
  std::vector<Field> rest;
  // Compares the origin as well as the name: n is taken from the measurement, so the run's own n
  // still gets a column, run_n.
  const auto used = [](bool fromRun, const std::string& field) {
    for (const Column& c : kColumns) {
      if (c.fromRun == fromRun && field == c.field) return true;
    }
    return false;
  };
  const auto add = [&](bool fromRun, const std::string& field, const json& values) {
    if (used(fromRun, field)) return;
    if (!flattened(fromRun, field)) {
      rest.push_back({fromRun, field, ""});
      return;
    }
    // Only the first object supplies member names, or each further measurement would add the same
    // columns again. A group that is null throughout adds none.
    for (const json& v : values) {
      if (!v.is_object()) continue;
      for (const auto& [member, value] : v.items()) rest.push_back({fromRun, field, member});
      return;
    }
  };
  if (!measurements.empty()) {
    for (const auto& [field, value] : measurements[0].items()) {
      // Gathers the field from all measurements, because a group may be null in the first and have
      // its members in a later one.
      json values = json::array();
      for (const json& m : measurements) values.push_back(fieldOf(m, field));
      add(false, field, values);
    }
  }
  // Wrapped in an array of one, the shape in which add looks for a group's members.
  for (const auto& [field, value] : run.items()) add(true, field, json::array({value}));

  std::string out;
  for (const Column& c : kColumns) out += std::string(out.empty() ? "" : ",") + c.name;
  for (const Field& f : rest) {
    // The prefix keeps run fields apart from measurement fields of the same name; a group's member
    // follows, as in run_ceilings_integer_gops.
    out += f.fromRun ? ",run_" : ",";
    out += f.field;
    if (!f.member.empty()) out += "_" + f.member;
  }
  out += "\r\n";
  for (const json& m : measurements) {
    std::string line;
    for (const Column& c : kColumns) {
      const json& v = fieldOf(c.fromRun ? run : m, c.field);
      // A null grid, region or block is not an array, so it passes through whole and leaves the
      // cell empty.
      const json& cell = c.element >= 0 && v.is_array() ? v[c.element] : v;
      // An empty line stands for the first column, which holds because slot is a number and has
      // text. A column that can be empty would lose its comma if it came first.
      line += std::string(line.empty() ? "" : ",") + csvField(fieldText(cell));
    }
    for (const Field& f : rest) {
      line += ',';
      line += csvField(fieldText(valueOf(f, run, m)));
    }
    out += line + "\r\n";
  }
  return out;
}
