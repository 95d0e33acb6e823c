// The analysis step and the writers that format it: the figures of hand-made samples, and the
// JSON document and the CSV holding exactly those figures.
#include "host/analysis/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "host/output/document.h"
#include "host/output/formats.h"

namespace {

// A run at N = 480 of algorithm 22 (four samples, kernel times, clocks with one unknown, wrong),
// a skipped algorithm 33, and the host product (three samples, stopped by its timeout).
struct Fixture {
  RunFacts facts;
  BenchmarkRecord record;

  Fixture() {
    facts.n = 480;
    Measurement gpu;
    gpu.row = &AlgorithmTable[4];  // algorithm 22
    gpu.slot = gpu.row->slot;
    gpu.samples.endToEnd = {4.0f, 1.1f, 2.3f, 3.0f};
    gpu.samples.kernel = {2.0f, 1.0f, 1.5f, 3.0f};
    gpu.samples.cpu = {1, 1, 1, 1};
    gpu.samples.clockMhz = {1500, NAN, 1400, 1600};
    gpu.stopReason = StopReason::Samples;
    gpu.verdict = Verdict{};
    gpu.verdict->wrong = 2;
    Measurement skipped;
    skipped.row = &AlgorithmTable[6];
    skipped.slot = skipped.row->slot;
    skipped.skipped = "its 48x48 region does not divide N = 480";
    Measurement host;
    host.samples.endToEnd = {100, 90, 95};
    host.samples.cpu = {99, 89, 94};
    host.stopReason = StopReason::Timeout;
    record.measurements = {gpu, skipped, host};
  }
};

TEST(Analysis, FiguresOfHandMadeSamples) {
  const Fixture f;
  const RunAnalysis a = analyseRun(f.facts, f.record);
  ASSERT_EQ(a.measurements.size(), 3u);
  const MeasurementFigures& gpu = a.measurements[0];
  EXPECT_EQ(gpu.name, "matmul/GPU22/480");
  // The median of an even count is the exact mean of the middle two (2.3 and 3.0 as floats).
  EXPECT_EQ(gpu.endToEnd.ms.median, (double(2.3f) + double(3.0f)) / 2);
  EXPECT_EQ(gpu.endToEnd.ms.min, double(1.1f));
  EXPECT_EQ(gpu.endToEnd.ms.max, 4.0);
  EXPECT_DOUBLE_EQ(gpu.kernel.ms.median, 1.75);
  EXPECT_DOUBLE_EQ(gpu.kernel.gops, 2.0 * 480 * 480 * 480 / (1.75 * 1e6));
  // Each sample's rate, summed up: the fastest sample gives the highest rate.
  EXPECT_DOUBLE_EQ(gpu.kernel.sampleGops.max, 2.0 * 480 * 480 * 480 / 1e6);
  EXPECT_DOUBLE_EQ(gpu.kernel.sampleGops.min, 2.0 * 480 * 480 * 480 / 3e6);
  ASSERT_TRUE(gpu.clockMhz);
  EXPECT_EQ(*gpu.clockMhz, 1500);  // the unknown clock left out
  EXPECT_STREQ(gpu.verdict, "wrong");
  // No stage ran: no roofline, whose fields only the ceilings stage writes.
  EXPECT_FALSE(runDocument(a)["measurements"][0].contains("roofline"));
  const MeasurementFigures& skipped = a.measurements[1];
  EXPECT_FALSE(skipped.endToEnd.taken);
  EXPECT_EQ(skipped.verdict, nullptr);
  const MeasurementFigures& host = a.measurements[2];
  EXPECT_EQ(host.name, "matmul/CPU/480");
  EXPECT_EQ(host.endToEnd.ms.median, 95);
  EXPECT_FALSE(host.kernel.taken);
  EXPECT_EQ(host.cpuMs.mean, 94);
  EXPECT_FALSE(host.clockMhz);
  EXPECT_TRUE(a.clocks);
  EXPECT_TRUE(a.stops);  // the host product's timeout
  EXPECT_DOUBLE_EQ(a.opsPerProduct, 2.0 * 480 * 480 * 480);
}

TEST(Analysis, StopsAndClocksAreFlaggedOnlyWhenSomeMeasurementHasThem) {
  Fixture f;
  f.record.measurements[0].samples.clockMhz.clear();
  f.record.measurements[2].stopReason = StopReason::Samples;
  const RunAnalysis a = analyseRun(f.facts, f.record);
  EXPECT_FALSE(a.clocks);
  EXPECT_FALSE(a.stops);
}

TEST(Document, HoldsTheAnalysisFiguresByValue) {
  const Fixture f;
  const RunAnalysis a = analyseRun(f.facts, f.record);
  const json doc = runDocument(a);
  const json& ms = doc["measurements"];
  ASSERT_EQ(ms.size(), 3u);
  for (size_t i = 0; i < ms.size(); ++i) {
    const MeasurementFigures& fig = a.measurements[i];
    const json& m = ms[i];
    if (!fig.endToEnd.taken) {
      EXPECT_TRUE(m["end_to_end_ms_median"].is_null());
      EXPECT_TRUE(m["gops_end_to_end"].is_null());
      EXPECT_EQ(m["skipped"], fig.measurement->skipped);
      continue;
    }
    EXPECT_EQ(m["end_to_end_ms_median"].get<double>(), fig.endToEnd.ms.median);
    EXPECT_EQ(m["end_to_end_ms_stddev"].get<double>(), fig.endToEnd.ms.stddev);
    EXPECT_EQ(m["gops_end_to_end"].get<double>(), fig.endToEnd.gops);
    EXPECT_EQ(m["kernel_ms_median"].is_null(), !fig.kernel.taken);
    if (fig.kernel.taken) {
      EXPECT_EQ(m["gops_kernel"].get<double>(), fig.kernel.gops);
    }
    EXPECT_EQ(m["verdict"].is_null(), fig.verdict == nullptr);
    EXPECT_EQ(m["stop_reason"], stopReasonName(fig.measurement->stopReason));
  }
  EXPECT_EQ(ms[0]["verdict"], "wrong");
  EXPECT_EQ(ms[0]["algorithm"], 22);
  EXPECT_TRUE(ms[2]["algorithm"].is_null());
}

// A CSV line's fields, with RFC 4180's quotes.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(Csv, EveryMeasurementColumnEqualsItsJsonField) {
  Fixture f;
  f.facts.device.name = "a, \"quoted\" device";
  const RunAnalysis a = analyseRun(f.facts, f.record);
  const json doc = runDocument(a);
  std::istringstream text(csvDocument(a));
  std::string line;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(text, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    rows.push_back(fields(line));
  }
  ASSERT_EQ(rows.size(), 4u);  // the header and a row per measurement
  const std::vector<std::string>& header = rows[0];
  for (size_t r = 1; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), header.size());
    const json& m = doc["measurements"][r - 1];
    for (size_t c = 0; c < header.size(); ++c) {
      const std::string& name = header[c];
      const std::string& cell = rows[r][c];
      if (name == "device" || name == "run_device") {
        EXPECT_EQ(cell, "a, \"quoted\" device");
      } else if (m.contains(name) && m[name].is_number()) {
        EXPECT_EQ(cell, m[name].dump()) << name;
      } else if (m.contains(name) && m[name].is_string()) {
        EXPECT_EQ(cell, m[name].get<std::string>()) << name;
      } else if (m.contains(name) && m[name].is_null()) {
        EXPECT_EQ(cell, "") << name;
      }
    }
  }
  // The samples' column: every sample, in order, separated by blanks.
  size_t samples = 0;
  while (header[samples] != "end_to_end_ms_samples") ++samples;
  EXPECT_EQ(rows[3][samples], "100.0 90.0 95.0");
}

// github-action-benchmark's two lists, field by field against the analysis and the samples.
TEST(GithubActionBenchmark, EveryFieldByValue) {
  Fixture f;
  f.facts.device.name = "dev";
  const RunAnalysis a = analyseRun(f.facts, f.record);
  for (const bool rates : {false, true}) {
    const json list = json::parse(rates ? githubBiggerDocument(a) : githubSmallerDocument(a));
    // The GPU measurement's two kinds of time, then the host product's; the skipped one not.
    ASSERT_EQ(list.size(), 3u) << list.dump();
    const struct {
      const char* name;
      const TimeFigures* time;
      const char* samples;
    } expected[] = {
        {"matmul/GPU22/480/end_to_end", &a.measurements[0].endToEnd,
         "4.0 1.100000023841858 "
         "2.299999952316284 3.0"},
        {"matmul/GPU22/480/kernel", &a.measurements[0].kernel, "2.0 1.0 1.5 3.0"},
        {"matmul/CPU/480/end_to_end", &a.measurements[2].endToEnd, "100.0 90.0 95.0"},
    };
    for (size_t i = 0; i < list.size(); ++i) {
      const json& e = list[i];
      const Summary& s = rates ? expected[i].time->sampleGops : expected[i].time->ms;
      char range[40];
      std::snprintf(range, sizeof range, "\u00b1 %.6g", (s.max - s.min) / 2);
      EXPECT_EQ(e["name"], expected[i].name);
      EXPECT_EQ(e["unit"], rates ? "GOP/s" : "ms");
      EXPECT_EQ(e["value"].get<double>(), s.median) << expected[i].name;
      EXPECT_EQ(e["range"], range) << expected[i].name;
      EXPECT_EQ(e["extra"],
                std::string("N = 480\ndevice: dev\nsamples (ms): ") + expected[i].samples);
    }
  }
}

}  // namespace
