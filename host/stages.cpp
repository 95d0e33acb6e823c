#include "host/stages.h"

#include <cstdio>

#include "device/select.h"
#include "host/analysis/noise.h"
#include "host/analysis/verification.h"
#include "host/ceilings.h"
#include "host/run/gpu_viewing.h"
#include "host/run/memory_counting.h"

void warn(const std::vector<std::string>& lines, RunFacts* facts) {
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::fprintf(stderr, "%s\n", line.c_str());
    facts->warnings.push_back(line);
  }
}

// The steps of each stage, with access to what the stages hold.
struct StageSteps {
  // The ceilings: measured before the algorithms, their spread warned of; after the
  // measurement, what the runtime says each measured kernel uses.
  static bool measureCeilings(RunStages& s) {
    s.facts_->ceilings =
        ::measureCeilings(gpu::openedDevice(), kProbeRepeats, s.options_.run.progress);
    warn(ceilingWarnings(*s.facts_->ceilings), s.facts_);
    return true;
  }
  static bool readResources(RunStages&, BenchmarkRecord* record) { return ::readResources(record); }

  // --cold, --cache=both: the flush sized from the device, a cache size that cannot be right
  // warned of, and its buffers allocated for the run's samples; closed at the end.
  static bool openCacheFlush(RunStages& s) {
    s.flush_ = cacheFlushFor(gpu::openedDevice());
    if (!s.flush_.note.empty()) {
      const char* option = s.options_.run.cache == CacheMode::Both ? "--cache=both" : "--cold";
      warn({std::string("matmul-bench: warning: ") + option + ": " + s.flush_.note}, s.facts_);
    }
    if (!::openCacheFlush(&s.flush_)) return false;
    s.resources_.cacheFlush = &s.flush_;
    s.facts_->cacheFlush = &s.flush_;
    return true;
  }
  static void closeCacheFlush(RunStages& s) { ::closeCacheFlush(&s.flush_); }

  // --explore: the space's points, each one that breaks a constraint or does not compile said
  // with its reason, the others compiled and added to the plan; false when none is left.
  static bool prepareSpace(RunStages& s) {
    const Options& o = s.options_;
    s.space_ = explore::spaceOf(o.explore, o.rows, o.columns, o.chunks, s.n_, gpu::openedDevice(),
                                o.prelude);
    explore::compilePoints(&s.space_, gpu::backend(), o.run.progress, o.run.logLines);
    for (const explore::Point& p : s.space_.points) {
      if (!p.excluded.empty()) {
        std::fprintf(stderr, "matmul-bench: %s: left out: %s\n", p.row.pageLabel,
                     p.excluded.c_str());
      } else {
        s.points_.push_back(&p.row);
      }
    }
    s.facts_->space = &s.space_;
    s.space_.cache = explore::cacheFor(o.exploreCache, s.space_, gpu::openedDevice(), o.run);
    s.resources_.pointCache = &s.space_.cache;
    if (!s.points_.empty()) return true;
    std::fprintf(stderr, "matmul-bench: --explore: no point of %s at N = %d can run\n",
                 explore::namesOf(s.space_.schemes).c_str(), s.n_);
    return false;
  }

  // --verify: every result against the host product (or the reference product).
  static bool verify(RunStages& s, BenchmarkRecord* record) {
    const Verification v = verifyResults(s.n_, record);
    s.facts_->verifiedAgainst = v.against;
    s.wrong_ = v.wrong;
    return true;
  }

  // --memory-counts: each measured kernel's requests counted under Oclgrind.
  static bool countMemory(RunStages& s, BenchmarkRecord* record) {
    return ::countMemory(record, !s.options_.quiet, s.facts_->space);
  }

  // --gpu-view: each measured kernel compiled for the architectures asked for, and read back.
  static bool viewOnGpus(RunStages& s, BenchmarkRecord* record) {
    return ::viewOnGpus(record, s.options_.gpuArchs, !s.options_.quiet, s.facts_->space);
  }
};

struct RunStages::Row {
  const char* name;
  bool (*asked)(const Options&);
  bool (*before)(RunStages&);                   // nullptr for none
  bool (*after)(RunStages&, BenchmarkRecord*);  // nullptr for none
  void (*close)(RunStages&);                    // nullptr for none
};

namespace {

bool ceilingsAsked(const Options& o) { return o.ceilings || o.ceilingsOnly; }
bool flushAsked(const Options& o) { return o.run.cache != CacheMode::Hot && !o.ceilingsOnly; }
bool exploreAsked(const Options& o) { return !o.explore.empty(); }
bool verifyAsked(const Options& o) { return o.verify; }
bool memoryAsked(const Options& o) { return o.memoryCounts; }
bool gpuViewAsked(const Options& o) { return o.gpuView; }

// In the order they run: before the measurement top down, after it likewise.
constexpr RunStages::Row kStages[] = {
    {"ceilings", ceilingsAsked, StageSteps::measureCeilings, StageSteps::readResources, nullptr},
    {"cache flush", flushAsked, StageSteps::openCacheFlush, nullptr, StageSteps::closeCacheFlush},
    {"explored space", exploreAsked, StageSteps::prepareSpace, nullptr, nullptr},
    {"verification", verifyAsked, nullptr, StageSteps::verify, nullptr},
    {"memory counts", memoryAsked, nullptr, StageSteps::countMemory, nullptr},
    {"GPU view", gpuViewAsked, nullptr, StageSteps::viewOnGpus, nullptr},
};

}  // namespace

RunStages::RunStages(const Options& options, int n, RunFacts* facts)
    : options_(options), n_(n), facts_(facts) {}

RunStages::~RunStages() {
  for (const Row& row : kStages) {
    if (row.close != nullptr && row.asked(options_)) row.close(*this);
  }
}

bool RunStages::beforeMeasuring() {
  for (const Row& row : kStages) {
    if (row.before != nullptr && row.asked(options_) && !row.before(*this)) return false;
  }
  return true;
}

bool RunStages::afterMeasuring(BenchmarkRecord* record) {
  bool ok = true;
  for (const Row& row : kStages) {
    if (row.after != nullptr && row.asked(options_) && !row.after(*this, record)) ok = false;
  }
  return ok;
}
