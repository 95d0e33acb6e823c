#include "host/cold/stage.h"

#include <cstdio>

#include "device/select.h"
#include "host/analysis/analysis.h"
#include "host/statistics.h"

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

void ColdStage::writeRun(json* run) const {
  const Summary ms = summarise(std::vector<double>(flush_.ms.begin(), flush_.ms.end()));
  (*run)["cache_flush"] = {{"bytes", flush_.bytes},
                           {"reported_cache_bytes", flush_.reportedCacheBytes},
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

void ColdStage::printDetails() const {
  const Summary ms = summarise(std::vector<double>(flush_.ms.begin(), flush_.ms.end()));
  std::printf(
      "\ncold: the samples marked [cold] ran with the device's cache flushed before each launch "
      "(%s; the device reports %s), %.3f ms per flush (median of %zu), outside the times "
      "above\n",
      flushSizeText(flush_).c_str(), reportedCacheText(flush_).c_str(), ms.median,
      flush_.ms.size());
}
