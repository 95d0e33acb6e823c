#include "host/cold/stage.h"

#include <algorithm>
#include <cstdio>

#include "device/select.h"
#include "host/analysis/analysis.h"
#include "host/statistics.h"
#include "host/thresholds.h"

ColdStage::~ColdStage() { closeCacheFlush(&flush_); }

bool ColdStage::beforeMeasuring(StageSetup* setup) {
  flush_ = cacheFlushFor(gpu::openedDevice());
  if (!flush_.note.empty()) {
    warn({std::string("matmul-bench: warning: ") + option_ + ": " + flush_.note}, facts_);
  }
  if (!openCacheFlush(&flush_)) return false;
  setup->resources.cacheFlush = &flush_;
  return true;
}

namespace {

// A set of samples' spread: its slowest over its fastest.
double spreadOf(const std::vector<float>& samples) {
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  return *lo > 0 ? double(*hi) / double(*lo) : 1;
}

// Whether cold samples ran faster than hot ones past their noise: every cold sample faster than
// every hot one by more than the noisy spread and than either side's own spread. One sample of
// either tells no noise (a first launch may be slow for its own reasons), and no judgement is
// made on it.
bool fasterPastNoise(const std::vector<float>& cold, const std::vector<float>& hot) {
  if (cold.size() < 2 || hot.size() < 2) return false;
  const double noise = std::max({kNoisySpread, spreadOf(cold), spreadOf(hot)});
  const float slowestCold = *std::max_element(cold.begin(), cold.end());
  const float fastestHot = *std::min_element(hot.begin(), hot.end());
  return slowestCold * noise < fastestHot;
}

}  // namespace

bool ColdStage::afterMeasuring(BenchmarkRecord* record) {
  const Measurement* hot = nullptr;
  for (Measurement& m : record->measurements) {
    if (!m.cold) {
      hot = &m;
      continue;
    }
    if (!m.besideHot || hot == nullptr || hot->row != m.row || !m.measured() || !hot->measured())
      continue;
    const bool kernel = !m.samples.kernel.empty() && !hot->samples.kernel.empty();
    const std::vector<float>& cold = kernel ? m.samples.kernel : m.samples.endToEnd;
    const std::vector<float>& warm = kernel ? hot->samples.kernel : hot->samples.endToEnd;
    if (!fasterPastNoise(cold, warm)) continue;
    char why[240];
    std::snprintf(why, sizeof why,
                  "the cache flush did not evict: its cold samples ran faster than the hot ones "
                  "(slowest %.3f ms, fastest hot %.3f ms), so no cold figure is given",
                  double(*std::max_element(cold.begin(), cold.end())),
                  double(*std::min_element(warm.begin(), warm.end())));
    m.failed = why;
    std::fprintf(stderr, "matmul-bench: %s: %s\n", m.shownLabel().c_str(), why);
  }
  return true;
}

void ColdStage::writeRun(json* run) const {
  const Summary ms = summarise(std::vector<double>(flush_.ms.begin(), flush_.ms.end()));
  (*run)["cache_flush"] = {
      {"bytes", flush_.bytes},
      {"reported_cache_bytes", flush_.reportedCacheBytes},
      {"host_cache_bytes", flush_.hostCacheBytes > 0 ? json(flush_.hostCacheBytes) : json()},
      {"note", flush_.note.empty() ? json() : json(flush_.note)},
      {"flushes", flush_.ms.size()},
      {"ms_median", flush_.ms.empty() ? json() : json(ms.median)},
      {"ms", flush_.ms}};
}

// Whether its samples were taken with the cache flushed (the host product's are not).
void ColdStage::writeMeasurement(std::size_t index, json* m) const {
  const Measurement& mt = *analysis_->measurements[index].measurement;
  (*m)["cache"] = mt.onGpu() ? json(mt.cold ? "cold" : "hot") : json();
}

// ", its processors 47.7 MiB of data caches", where the system reports them.
std::string ColdStage::hostCachesText() const {
  if (flush_.hostCacheBytes == 0) return "";
  char text[80];
  std::snprintf(text, sizeof text, ", its processors %.1f MiB of data caches",
                double(flush_.hostCacheBytes) / (1 << 20));
  return text;
}

void ColdStage::printDetails() const {
  const Summary ms = summarise(std::vector<double>(flush_.ms.begin(), flush_.ms.end()));
  std::printf(
      "\ncold: the samples marked [cold] ran with the device's cache flushed before each launch "
      "(%s; the device reports %s%s), %.3f ms per flush (median of %zu), outside the times "
      "above\n",
      flushSizeText(flush_).c_str(), reportedCacheText(flush_).c_str(), hostCachesText().c_str(),
      ms.median, flush_.ms.size());
}
