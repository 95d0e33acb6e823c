#include "host/results.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

const char kCpuKernel[] = "host product";

struct Summary {
  float median = 0, min = 0, max = 0;
};

Summary summarise(const std::vector<float>& samples) {
  if (samples.empty()) return {};
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  return Summary{median(samples), *lo, *hi};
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
  std::printf("%-38s %12s %12s %10s %10s %23s %s\n", "algorithm", "end-to-end", "kernel",
              "GOP/s e2e", "GOP/s krn", "spread (min..max, ms)", "verdict");
  for (const Measurement& m : record.measurements) {
    if (!m.measured()) {
      std::printf("%-38s skipped: %s\n", m.pageLabel(), m.skipped.c_str());
      continue;
    }
    const Summary e2e = summarise(m.samples.endToEnd);
    const Summary krn = summarise(m.samples.kernel);
    char kernelMs[32] = "-", kernelGops[32] = "-", spread[64];
    if (!m.samples.kernel.empty()) {
      std::snprintf(kernelMs, sizeof kernelMs, "%.3f ms", double(krn.median));
      std::snprintf(kernelGops, sizeof kernelGops, "%.3f", gops(facts.n, krn.median));
    }
    std::snprintf(spread, sizeof spread, "%.3f..%.3f (%zu)", double(e2e.min), double(e2e.max),
                  m.samples.endToEnd.size());
    const char* verdict = verdictWord(m);
    char e2eMs[32];
    std::snprintf(e2eMs, sizeof e2eMs, "%.3f ms", double(e2e.median));
    std::printf("%-38s %12s %12s %10.3f %10s %23s %s\n", m.pageLabel(), e2eMs, kernelMs,
                gops(facts.n, e2e.median), kernelGops, spread, verdict ? verdict : "-");
  }
  std::fflush(stdout);
}

std::string jsonDocument(const RunFacts& facts, const BenchmarkRecord& record) {
  using json = nlohmann::ordered_json;
  json run = {{"program", "matmul-bench"},
              {"version", facts.version},
              {"backend", facts.device.backend},
              {"device", facts.device.name},
              {"vendor", facts.device.vendor},
              {"driver_version", facts.device.driver},
              {"platform", facts.device.platform},
              {"compute_units", facts.device.computeUnits},
              {"clock_mhz", facts.device.clockMHz},
              {"memory_bytes", facts.device.memoryBytes},
              {"n", facts.n},
              {"seed", facts.seed},
              {"repeat", facts.repeat},
              {"date", facts.date}};
  // A figure, or null where the measurement has none.
  const auto figure = [](bool present, double value) { return present ? json(value) : json(); };
  json measurements = json::array();
  for (const Measurement& mt : record.measurements) {
    const Samples& s = mt.samples;
    const bool measured = mt.measured();
    const Summary e2e = summarise(s.endToEnd);
    json m = {{"slot", mt.slot},
              {"label", mt.pageLabel()},
              {"n", facts.n},
              {"end_to_end_ms", s.endToEnd},
              {"end_to_end_ms_median", figure(measured, e2e.median)},
              {"end_to_end_ms_min", figure(measured, e2e.min)},
              {"end_to_end_ms_max", figure(measured, e2e.max)},
              {"gops_end_to_end", figure(measured, gops(facts.n, e2e.median))}};
    if (mt.onGpu()) {
      const kernels::KernelInfo& k = *mt.row->kernel;
      const std::optional<gpu::Dim3> grid = gridFor(*mt.row, facts.n);
      m["algorithm"] = mt.row->number;
      m["kernel"] = k.name;
      m["region"] = {k.regionRows, k.regionCols};
      m["grid"] = grid ? json{grid->x, grid->y, grid->z} : json();
      m["block"] = {kernels::kBlockSide, kernels::kBlockSide, 1};
      m["shared_bytes"] = k.sharedBytes;
      m["kernel_ms"] = s.kernel;
      const Summary krn = summarise(s.kernel);
      m["kernel_ms_median"] = figure(!s.kernel.empty(), krn.median);
      m["gops_kernel"] = figure(!s.kernel.empty(), gops(facts.n, krn.median));
    } else {
      m["algorithm"] = nullptr;
      m["kernel"] = kCpuKernel;
      m["region"] = nullptr;
      m["grid"] = nullptr;
      m["block"] = nullptr;
      m["shared_bytes"] = nullptr;
      m["kernel_ms"] = json::array();
      m["kernel_ms_median"] = nullptr;
      m["gops_kernel"] = nullptr;
    }
    const char* verdict = verdictWord(mt);
    m["verdict"] = verdict ? json(verdict) : json(nullptr);
    m["skipped"] = measured ? json(nullptr) : json(mt.skipped);
    measurements.push_back(m);
  }
  const json doc = {{"run", run}, {"measurements", measurements}};
  return doc.dump(2) + "\n";
}

namespace {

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

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string joined(const std::vector<float>& samples) {
  std::string out;
  for (float v : samples) {
    if (!out.empty()) out += ' ';
    out += number(v);
  }
  return out;
}

}  // namespace

std::string csvDocument(const RunFacts& facts, const BenchmarkRecord& record) {
  const std::vector<std::string> header = {"slot",
                                           "label",
                                           "kernel",
                                           "n",
                                           "grid_x",
                                           "grid_y",
                                           "block_x",
                                           "block_y",
                                           "shared_bytes",
                                           "repeat",
                                           "end_to_end_ms_median",
                                           "end_to_end_ms_min",
                                           "end_to_end_ms_max",
                                           "kernel_ms_median",
                                           "gops_end_to_end",
                                           "gops_kernel",
                                           "verdict",
                                           "end_to_end_ms_samples",
                                           "kernel_ms_samples",
                                           "backend",
                                           "device",
                                           "vendor",
                                           "driver_version",
                                           "compute_units",
                                           "clock_mhz",
                                           "seed",
                                           "version",
                                           "date",
                                           "algorithm",
                                           "region_rows",
                                           "region_cols",
                                           "skipped"};
  std::string out;
  for (size_t i = 0; i < header.size(); ++i) {
    if (i > 0) out += ',';
    out += header[i];
  }
  out += "\r\n";
  for (const Measurement& m : record.measurements) {
    const Samples& s = m.samples;
    const Summary e2e = summarise(s.endToEnd);
    const bool measured = m.measured();
    std::vector<std::string> f = {std::to_string(m.slot), m.pageLabel(),
                                  m.onGpu() ? m.row->kernel->name : kCpuKernel,
                                  std::to_string(facts.n)};
    const std::optional<gpu::Dim3> grid = m.onGpu() ? gridFor(*m.row, facts.n) : std::nullopt;
    const std::string side = std::to_string(kernels::kBlockSide);
    if (m.onGpu()) {
      f.insert(f.end(), {grid ? std::to_string(grid->x) : "", grid ? std::to_string(grid->y) : "",
                         side, side, std::to_string(m.row->kernel->sharedBytes)});
    } else {
      f.insert(f.end(), {"", "", "", "", ""});
    }
    const bool kernelTimes = !s.kernel.empty();
    const Summary krn = summarise(s.kernel);
    const char* verdict = verdictWord(m);
    f.insert(
        f.end(),
        {std::to_string(facts.repeat), measured ? number(e2e.median) : "",
         measured ? number(e2e.min) : "", measured ? number(e2e.max) : "",
         kernelTimes ? number(krn.median) : "", measured ? number(gops(facts.n, e2e.median)) : "",
         kernelTimes ? number(gops(facts.n, krn.median)) : "", verdict ? verdict : "",
         joined(s.endToEnd), joined(s.kernel), facts.device.backend, facts.device.name,
         facts.device.vendor, facts.device.driver, std::to_string(facts.device.computeUnits),
         std::to_string(facts.device.clockMHz), std::to_string(facts.seed), facts.version,
         facts.date});
    if (m.onGpu()) {
      f.insert(f.end(), {std::to_string(m.row->number), std::to_string(m.row->kernel->regionRows),
                         std::to_string(m.row->kernel->regionCols)});
    } else {
      f.insert(f.end(), {"", "", ""});
    }
    f.push_back(m.skipped);
    for (size_t i = 0; i < f.size(); ++i) {
      if (i > 0) out += ',';
      out += csvField(f[i]);
    }
    out += "\r\n";
  }
  return out;
}
