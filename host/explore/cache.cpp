#include "host/explore/cache.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "host/explore/space.h"

extern const char kMatmulRevision[];

namespace explore {

namespace {

using json = nlohmann::json;

}  // namespace

Cache cacheFor(const std::string& path, const Space& space, const gpu::DeviceInfo& device,
               const BenchmarkSettings& s) {
  const std::size_t prelude = std::hash<std::string>()(space.prelude);
  const json key = {{"device", device.name},
                    {"uuid", device.uuid},
                    {"backend", device.backend},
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

int takeCached(const Cache& cache, std::vector<Measurement>* plan) {
  std::ifstream in(cache.path);
  int taken = 0;
  for (std::string line; std::getline(in, line);) {
    const json entry = json::parse(line, nullptr, false);
    if (!entry.is_object() || entry.value("key", "") != cache.key) continue;
    for (Measurement& m : *plan) {
      if (!m.onGpu() || m.row->set != kernels::Set::Point || !m.measured() || m.cached) continue;
      if (entry.value("kernel", "") != m.row->kernel->name || entry.value("cold", false) != m.cold)
        continue;
      Samples& s = m.samples;
      s.endToEnd = entry.value("end_to_end_ms", std::vector<float>{});
      s.kernel = entry.value("kernel_ms", std::vector<float>{});
      s.cpu = entry.value("cpu_ms", std::vector<float>{});
      s.clockMhz = entry.value("sample_clock_mhz", std::vector<float>{});
      s.throttled = entry.value("throttled", 0);
      m.stopReason = stopReasonNamed(entry.value("stop_reason", "samples"));
      if (m.stopReason == StopReason::None) m.stopReason = StopReason::Samples;
      m.cached = !s.endToEnd.empty();
      taken += m.cached ? 1 : 0;
    }
  }
  return taken;
}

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
  std::FILE* f = std::fopen(cache.path.c_str(), "a");
  const std::string line = entry.dump() + "\n";
  bool ok = f != nullptr && std::fputs(line.c_str(), f) >= 0;
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "matmul-bench: warning: --explore-cache: cannot write %s\n",
                 cache.path.c_str());
  }
  return ok;
}

}  // namespace explore
