/*
 * Turns a point's samples into one line of JSON and back. cacheFor() fixes the key text once;
 * keep() writes that text into the line it appends, and takeCached() compares it as a plain string
 * before looking at anything else. A line that passes then has to match a point of the plan by
 * kernel name and cold flag, and its samples go through samplesOf() before the measurement
 * changes. Bad lines cost a warning and a new measurement, not the run.
 */
#include "host/explore/cache.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/explore/space.h"

// Declared outside the namespace so that it names the global array; as part of the key, a changed
// revision leaves older lines unmatched.
extern const char kMatmulRevision[];

namespace explore {

namespace {

using json = nlohmann::json;

}  // namespace

// The JSON object keeps its fields sorted by name, so their order here does not affect the text.
// Adding, renaming or dropping a field does, and every line already in a file then stops matching.
Cache cacheFor(const std::string& path, const Space& space, const gpu::DeviceInfo& device,
               const BenchmarkSettings& s) {
  // Only a hash of the prelude goes in, as its whole text would otherwise be repeated on each
  // line.
  const std::size_t prelude = std::hash<std::string>()(space.prelude);
  const json key = {{"device", device.name},
                    {"uuid", device.uuid},
                    {"backend", device.backend},
                    {"runtime", device.runtimeVersion},
                    {"driver", device.driver},
                    {"revision", std::string(kMatmulRevision)},
                    {"n", space.n},
                    {"prelude", std::to_string(prelude)},
                    {"repeat", s.repeat},
                    {"point_samples", s.pointSamples},
                    {"warmup", s.warmup},
                    {"interleave", s.interleave},
                    {"max_noise", s.maxNoise},
                    {"min_samples", s.minSamples},
                    {"timeout", s.timeoutSeconds},
                    {"throttle", s.throttleThreshold},
                    {"kernel_times", s.kernelTimes}};
  return Cache{path, key.dump()};
}

namespace {

// A list of finite numbers, each above floor (or at least it, with orEqual); nullopt otherwise.
std::optional<std::vector<float>> numbers(const json& v, double floor, bool orEqual) {
  if (!v.is_array()) return std::nullopt;
  std::vector<float> out;
  for (const json& x : v) {
    if (!x.is_number()) return std::nullopt;
    // Read as a double first, so that the range test comes before the narrowing to float.
    const double d = x.get<double>();
    // As the samples are kept: a float, so nothing beyond its range.
    if (!std::isfinite(d) || d > std::numeric_limits<float>::max() || d < floor ||
        (!orEqual && d == floor)) {
      return std::nullopt;
    }
    out.push_back(static_cast<float>(d));
  }
  return out;
}

// A line's samples, or the first field that is not as keep() writes it.
std::string samplesOf(const json& entry, Samples* s, StopReason* reason) {
  // The defaults decide which fields may be missing: null is no array, so a line without
  // end-to-end times is refused, while an absent kernel_ms reads as an empty list.
  const auto times = numbers(entry.value("end_to_end_ms", json()), 0, false);
  if (!times || times->empty()) return "end_to_end_ms";
  const auto kernel = numbers(entry.value("kernel_ms", json::array()), 0, false);
  // Kernel times are all there or not at all: 5 end-to-end samples go with 0 or 5 of them, and 3
  // is malformed.
  if (!kernel || (!kernel->empty() && kernel->size() != times->size())) return "kernel_ms";
  // Zero is accepted here alone, since a short sample may show no processor time.
  const auto cpu = numbers(entry.value("cpu_ms", json::array()), 0, true);
  if (!cpu) return "cpu_ms";
  const auto clock = numbers(entry.value("sample_clock_mhz", json::array()), 0, false);
  if (!clock) return "sample_clock_mhz";
  const json throttled = entry.value("throttled", json(0));
  if (!throttled.is_number_integer() || throttled.get<long>() < 0) return "throttled";
  const json stop = entry.value("stop_reason", json("samples"));
  const StopReason named =
      stop.is_string() ? stopReasonNamed(stop.get<std::string>()) : StopReason::None;
  if (named == StopReason::None) return "stop_reason";
  // Nothing is stored until every field has passed, so a refused line leaves both outputs
  // untouched.
  s->endToEnd = *times;
  s->kernel = *kernel;
  s->cpu = *cpu;
  s->clockMhz = *clock;
  s->throttled = throttled.get<int>();
  *reason = named;
  return "";
}

}  // namespace

// A file that does not exist yet yields no lines, so the count is 0 and no warning appears.
int takeCached(const Cache& cache, std::vector<Measurement>* plan) {
  std::ifstream in(cache.path);
  return takeCached(cache, in, plan);
}

int takeCached(const Cache& cache, std::istream& in, std::vector<Measurement>* plan) {
  int taken = 0, number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // With exceptions off, text that does not parse, such as a line cut short, gives a discarded
    // value, which the object test below turns into a warning.
    const json entry = json::parse(line, nullptr, false);
    const auto malformed = [&](const std::string& what) {
      std::fprintf(stderr,
                   "matmul-bench: warning: --explore-cache: %s line %d is malformed (%s); its "
                   "point is measured again\n",
                   cache.path.c_str(), number, what.c_str());
    };
    if (!entry.is_object()) {
      malformed("not a JSON object");
      continue;
    }
    const json key = entry.value("key", json());
    // Lines of other devices or options are expected in the same file, so they are passed over
    // silently.
    if (!key.is_string() || key.get<std::string>() != cache.key) continue;
    const json kernel = entry.value("kernel", json());
    const json cold = entry.value("cold", json(false));
    if (!kernel.is_string() || !cold.is_boolean()) {
      malformed(kernel.is_string() ? "cold" : "kernel");
      continue;
    }
    for (Measurement& m : *plan) {
      // onGpu() has to come first, as the next test reads m.row. Skipping cached points makes the
      // first good line win over later duplicates.
      if (!m.onGpu() || m.row->set != kernels::Set::Point || !m.measured() || m.cached) continue;
      if (kernel.get<std::string>() != m.row->kernel->name || cold.get<bool>() != m.cold) continue;
      Samples samples;
      StopReason reason = StopReason::None;
      const std::string wrong = samplesOf(entry, &samples, &reason);
      if (!wrong.empty()) {
        malformed(wrong);
        // One warning per line is enough. The point stays unmarked, so a later good line can still
        // fill it.
        break;
      }
      m.samples = samples;
      m.stopReason = reason;
      m.cached = true;
      ++taken;
    }
  }
  return taken;
}

bool appendLine(const Cache& cache, const std::string& line) {
  std::FILE* f = std::fopen(cache.path.c_str(), "a");
  bool ok = f != nullptr && std::fputs((line + "\n").c_str(), f) >= 0;
  // fclose() stands before ok so that the file is closed even after a failed write; its result
  // counts because buffered text may fail only then.
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "matmul-bench: warning: --explore-cache: cannot write %s\n",
                 cache.path.c_str());
  }
  return ok;
}

// Needs a measurement with a row. dump() without an indent escapes line breaks inside strings,
// which keeps the entry on the single line that takeCached() reads.
bool keep(const Cache& cache, const Measurement& m) {
  const json entry = {{"key", cache.key},
                      {"kernel", m.row->kernel->name},
                      {"cold", m.cold},
                      {"end_to_end_ms", m.samples.endToEnd},
                      {"kernel_ms", m.samples.kernel},
                      {"cpu_ms", m.samples.cpu},
                      {"sample_clock_mhz", m.samples.clockMhz},
                      {"throttled", m.samples.throttled},
                      {"stop_reason", stopReasonName(m.stopReason)}};
  return appendLine(cache, entry.dump());
}

}  // namespace explore
