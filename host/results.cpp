#include "host/results.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/files.h"

namespace {

const char kCpuLabel[] = "CPU";
const char kCpuKernel[] = "host product";

struct Summary {
  float median = 0, min = 0, max = 0;
};

Summary summarise(const std::vector<float>& samples) {
  if (samples.empty()) return {};
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  return Summary{median(samples), *lo, *hi};
}

const char* labelOf(int slot) {
  return slot < kAlgorithmCount ? AlgorithmTable[slot].pageLabel : kCpuLabel;
}

const char* verdictWord(Verdicts verdicts, int slot) {
  if (verdicts == nullptr || slot >= kAlgorithmCount) return nullptr;
  return verdicts[slot].ok() ? "ok" : "wrong";
}

}  // namespace

double gops(int n, double ms) {
  if (ms <= 0) return 0;
  const double ops = 2.0 * n * double(n) * n;
  return ops / (ms * 1e6);
}

void printVerdicts(const Verdict* verdicts) {
  for (const AlgorithmRow& row : AlgorithmTable) {
    std::printf("%s: %s\n", row.pageLabel, verdictText(verdicts[row.slot]).c_str());
  }
  std::fflush(stdout);
}

void printDetails(const RunFacts& facts, const BenchmarkRecord& record, Verdicts verdicts) {
  std::printf("%-38s %12s %12s %10s %10s %23s %s\n", "algorithm", "end-to-end", "kernel",
              "GOP/s e2e", "GOP/s krn", "spread (min..max, ms)", "verdict");
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const Summary e2e = summarise(record.samples[slot].endToEnd);
    const Summary krn = summarise(record.samples[slot].kernel);
    char kernelMs[32] = "-", kernelGops[32] = "-", spread[64];
    if (!record.samples[slot].kernel.empty()) {
      std::snprintf(kernelMs, sizeof kernelMs, "%.3f ms", double(krn.median));
      std::snprintf(kernelGops, sizeof kernelGops, "%.3f", gops(facts.n, krn.median));
    }
    std::snprintf(spread, sizeof spread, "%.3f..%.3f (%zu)", double(e2e.min), double(e2e.max),
                  record.samples[slot].endToEnd.size());
    const char* verdict = verdictWord(verdicts, slot);
    char e2eMs[32];
    std::snprintf(e2eMs, sizeof e2eMs, "%.3f ms", double(e2e.median));
    std::printf("%-38s %12s %12s %10.3f %10s %23s %s\n", labelOf(slot), e2eMs, kernelMs,
                gops(facts.n, e2e.median), kernelGops, spread, verdict ? verdict : "-");
  }
  std::fflush(stdout);
}

bool writeJson(const std::string& path, const RunFacts& facts, const BenchmarkRecord& record,
               Verdicts verdicts) {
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
  json measurements = json::array();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const Samples& s = record.samples[slot];
    const Summary e2e = summarise(s.endToEnd);
    json m = {{"slot", slot},
              {"label", labelOf(slot)},
              {"n", facts.n},
              {"end_to_end_ms", s.endToEnd},
              {"end_to_end_ms_median", e2e.median},
              {"end_to_end_ms_min", e2e.min},
              {"end_to_end_ms_max", e2e.max},
              {"gops_end_to_end", gops(facts.n, e2e.median)}};
    if (slot < kAlgorithmCount) {
      const AlgorithmRow& row = AlgorithmTable[slot];
      const gpu::Dim3 grid = gridFor(row, facts.n);
      m["kernel"] = row.kernel->name;
      m["grid"] = {grid.x, grid.y, grid.z};
      m["block"] = {16, 16, 1};
      m["shared_bytes"] = row.kernel->sharedBytes;
      m["kernel_ms"] = s.kernel;
      if (!s.kernel.empty()) {
        const Summary krn = summarise(s.kernel);
        m["kernel_ms_median"] = krn.median;
        m["gops_kernel"] = gops(facts.n, krn.median);
      } else {
        m["kernel_ms_median"] = nullptr;
        m["gops_kernel"] = nullptr;
      }
    } else {
      m["kernel"] = kCpuKernel;
      m["grid"] = nullptr;
      m["block"] = nullptr;
      m["shared_bytes"] = nullptr;
      m["kernel_ms"] = json::array();
      m["kernel_ms_median"] = nullptr;
      m["gops_kernel"] = nullptr;
    }
    const char* verdict = verdictWord(verdicts, slot);
    m["verdict"] = verdict ? json(verdict) : json(nullptr);
    measurements.push_back(m);
  }
  const json doc = {{"run", run}, {"measurements", measurements}};
  return writeWholeFile(path, doc.dump(2) + "\n", "w");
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

bool writeCsv(const std::string& path, const RunFacts& facts, const BenchmarkRecord& record,
              Verdicts verdicts) {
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
                                           "date"};
  std::string out;
  for (size_t i = 0; i < header.size(); ++i) {
    if (i > 0) out += ',';
    out += header[i];
  }
  out += "\r\n";
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const Samples& s = record.samples[slot];
    const Summary e2e = summarise(s.endToEnd);
    const bool gpuSlot = slot < kAlgorithmCount;
    std::vector<std::string> f = {std::to_string(slot), labelOf(slot),
                                  gpuSlot ? AlgorithmTable[slot].kernel->name : kCpuKernel,
                                  std::to_string(facts.n)};
    if (gpuSlot) {
      const gpu::Dim3 grid = gridFor(AlgorithmTable[slot], facts.n);
      f.insert(f.end(), {std::to_string(grid.x), std::to_string(grid.y), "16", "16",
                         std::to_string(AlgorithmTable[slot].kernel->sharedBytes)});
    } else {
      f.insert(f.end(), {"", "", "", "", ""});
    }
    const bool kernelTimes = !s.kernel.empty();
    const Summary krn = summarise(s.kernel);
    const char* verdict = verdictWord(verdicts, slot);
    f.insert(f.end(),
             {std::to_string(facts.repeat), number(e2e.median), number(e2e.min), number(e2e.max),
              kernelTimes ? number(krn.median) : "", number(gops(facts.n, e2e.median)),
              kernelTimes ? number(gops(facts.n, krn.median)) : "", verdict ? verdict : "",
              joined(s.endToEnd), joined(s.kernel), facts.device.backend, facts.device.name,
              facts.device.vendor, facts.device.driver, std::to_string(facts.device.computeUnits),
              std::to_string(facts.device.clockMHz), std::to_string(facts.seed), facts.version,
              facts.date});
    for (size_t i = 0; i < f.size(); ++i) {
      if (i > 0) out += ',';
      out += csvField(f[i]);
    }
    out += "\r\n";
  }
  return writeWholeFile(path, out, "wb");
}
