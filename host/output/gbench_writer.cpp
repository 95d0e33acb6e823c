// Google Benchmark's JSON, as that library writes a run with repetitions: the context of the
// machine (and this program's facts as extra keys), then per measurement and kind of time one
// "iteration" entry per sample and, with two samples or more, the mean, median, standard
// deviation and coefficient of variation as "aggregate" entries.
#include "host/output/document.h"
#include "host/output/formats.h"

namespace {

json contextOf(const RunFacts& facts, const json& run) {
  json caches = json::array();
  for (const machine::Cache& c : facts.caches) {
    caches.push_back(
        {{"type", c.type}, {"level", c.level}, {"size", c.bytes}, {"num_sharing", c.sharing}});
  }
  const std::vector<std::string>& argv = facts.commandLine;
  json context = {{"date", facts.localDate},
                  {"host_name", facts.hostName},
                  {"executable", argv.empty() ? "" : argv.front()},
                  {"num_cpus", facts.processors},
                  {"mhz_per_cpu", static_cast<long long>(facts.cpuMhz)},
                  {"cpu_scaling_enabled", facts.cpuScaling},
                  {"caches", caches},
                  {"load_avg", facts.loadAverages},
                  {"library_build_type", "release"}};
  // The run's own facts, where they are single values and not the library's keys.
  for (const auto& [key, value] : run.items()) {
    if (!value.is_structured() && !context.contains(key)) context[key] = value;
  }
  return context;
}

// One entry's figures: the time, the process's CPU time, and the rate of the time.
void putFigures(json* entry, double ms, double cpuMs, double ops) {
  (*entry)["real_time"] = ms;
  (*entry)["cpu_time"] = cpuMs;
  (*entry)["time_unit"] = "ms";
  (*entry)["items_per_second"] = ms > 0 ? ops / (ms / 1e3) : 0.0;
  (*entry)["GOP/s"] = ms > 0 ? ops / (ms * 1e6) : 0.0;
}

// The entries of one kind of time of a measurement: a sample each, then the aggregates.
void putEntries(json* benchmarks, const MeasurementFigures& m, const TimeKind& kind, int family,
                double ops) {
  const TimeFigures& time = m.*kind.time;
  const std::vector<float>& samples = *time.samples;
  const std::vector<float>& cpu = m.measurement->samples.cpu;
  const std::string name = m.name + "/" + kind.suffix;
  const int count = static_cast<int>(samples.size());
  for (int i = 0; i < count; ++i) {
    json entry = {{"name", name},
                  {"family_index", family},
                  {"per_family_instance_index", 0},
                  {"run_name", name},
                  {"run_type", "iteration"},
                  {"repetitions", count},
                  {"repetition_index", i},
                  {"threads", 1},
                  {"iterations", 1}};
    putFigures(&entry, samples[i], cpu[i], ops);
    benchmarks->push_back(entry);
  }
  if (count < 2) return;
  const Summary &t = time.ms, &c = m.cpuMs, &r = time.sampleGops;
  const struct {
    const char* name;
    double time, cpu, gops;
    bool percentage;
  } aggregates[] = {
      {"mean", t.mean, c.mean, r.mean, false},
      {"median", t.median, c.median, r.median, false},
      {"stddev", t.stddev, c.stddev, r.stddev, false},
      {"cv", t.stddev / t.mean, c.mean > 0 ? c.stddev / c.mean : 0, r.stddev / r.mean, true}};
  for (const auto& a : aggregates) {
    json entry = {{"name", name + "_" + a.name},
                  {"family_index", family},
                  {"per_family_instance_index", 0},
                  {"run_name", name},
                  {"run_type", "aggregate"},
                  {"repetitions", count},
                  {"threads", 1},
                  {"aggregate_name", a.name},
                  {"aggregate_unit", a.percentage ? "percentage" : "time"},
                  {"iterations", count},
                  {"real_time", a.time},
                  {"cpu_time", a.cpu},
                  {"time_unit", "ms"},
                  // A fraction for the coefficient of variation, as for the times.
                  {"items_per_second", a.percentage ? a.gops : a.gops * 1e9},
                  {"GOP/s", a.gops}};
    benchmarks->push_back(entry);
  }
}

}  // namespace

std::string googleBenchmarkDocument(const RunAnalysis& analysis) {
  json benchmarks = json::array();
  int family = 0;
  for (const MeasurementFigures& m : analysis.measurements) {
    if (!m.measurement->measured()) continue;
    for (const TimeKind& kind : kTimeKinds) {
      if (!(m.*kind.time).taken) continue;
      putEntries(&benchmarks, m, kind, family++, analysis.opsPerProduct);
    }
  }
  const json run = runDocument(analysis)["run"];
  return json{{"context", contextOf(*analysis.facts, run)}, {"benchmarks", benchmarks}}.dump(2) +
         "\n";
}
