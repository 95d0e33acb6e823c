// The run: parse the command line, check it before running, open the device, measure, analyse,
// and write what was measured.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "device/select.h"
#include "host/analysis/noise.h"
#include "host/analysis/verification.h"
#include "host/ceilings.h"
#include "host/cli/options.h"
#include "host/cli/preflight.h"
#include "host/interruption.h"
#include "host/machine/machine.h"
#include "host/output/console.h"
#include "host/output/formats.h"
#include "host/output/report.h"
#include "host/output/run_facts.h"
#include "host/run/benchmark.h"
#include "host/run/cache_flush.h"
#include "host/run/memory_counting.h"
#include "host/run/warmup.h"

namespace {

// Prints each warning on standard error and keeps it for the data files; "" is none.
void warn(const std::vector<std::string>& lines, std::vector<std::string>* kept) {
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::fprintf(stderr, "%s\n", line.c_str());
    kept->push_back(line);
  }
}

// What the run brings to its facts from the options.
RunOutcome outcomeOf(const Options& options, int N) {
  RunOutcome outcome;
  outcome.n = N;
  outcome.seed = options.run.seed;
  outcome.repeat = options.run.repeat;
  outcome.labels = options.labels;
  return outcome;
}

// Opens the device, derives the settings that follow from it, checks that the run fits it and
// warms it up. 0 when the run can go on, else the exit status.
int openDevice(Options* options, int N) {
  if (!gpu::openBackend(openOptionsOf(*options))) return 1;
  deriveFromDevice(gpu::openedDevice(), &options->run);
  if (!checkOnDevice(*options, N)) return kUsageStatus;
  if (!options->ceilingsOnly && gpu::openedDevice().warmUp && !warmUpDevice(N, options->run)) {
    return 1;
  }
  return 0;
}

// The measurements, their warnings, the page and the summary; false when the page could not
// be written.
bool measure(int N, float* vremena, const Options& options, BenchmarkRecord* record,
             RunOutcome* outcome) {
  benchmarkAll(N, vremena, options.run, record);
  warn(noiseWarnings(*record), &outcome->warnings);
  warn(timeoutWarnings(*record), &outcome->warnings);
  warn(throttleWarnings(*record, options.run.throttleThreshold), &outcome->warnings);
  return writeReport(N, vremena, *record, ReportOptions{options.showPage, options.run.progress});
}

// The ceilings, when asked: measured before the algorithms, their spread warned of.
void measureCeilingsIfAsked(const Options& options, RunOutcome* outcome) {
  if (!options.ceilings && !options.ceilingsOnly) return;
  outcome->ceilings = measureCeilings(gpu::openedDevice(), kProbeRepeats, options.run.progress);
  warn(ceilingWarnings(*outcome->ceilings), &outcome->warnings);
}

// With --cold or --cache=both, the flush sized from the device, a cache size that cannot be
// right warned of, and its buffers allocated for the run's samples; false when they cannot be.
bool openCacheFlushIfAsked(Options* options, CacheFlush* flush, RunOutcome* outcome) {
  if (options->run.cache == CacheMode::Hot || options->ceilingsOnly) return true;
  *flush = cacheFlushFor(gpu::openedDevice());
  if (!flush->note.empty()) {
    const char* option = options->run.cache == CacheMode::Both ? "--cache=both" : "--cold";
    warn({std::string("matmul-bench: warning: ") + option + ": " + flush->note},
         &outcome->warnings);
  }
  if (!openCacheFlush(flush)) return false;
  options->run.cacheFlush = flush;
  outcome->cacheFlush = flush;
  return true;
}

// With --explore, the space's points: each one that breaks a constraint or does not compile
// said with its reason, the others compiled and handed to the measurement; false when none is
// left.
bool prepareSpaceIfAsked(Options* options, int N, explore::Space* space, RunOutcome* outcome) {
  if (options->explore.empty()) return true;
  *space = explore::spaceOf(options->explore, options->rows, options->columns, options->chunks, N,
                            gpu::openedDevice(), options->prelude);
  explore::compilePoints(space, gpu::backend(), options->run.progress);
  for (const explore::Point& p : space->points) {
    if (!p.excluded.empty()) {
      std::fprintf(stderr, "matmul-bench: %s: left out: %s\n", p.row.pageLabel, p.excluded.c_str());
    } else {
      options->run.points.push_back(&p.row);
    }
  }
  outcome->space = space;
  space->cache =
      explore::cacheFor(options->exploreCache, *space, gpu::openedDevice(), options->run);
  options->run.pointCache = &space->cache;
  if (!options->run.points.empty()) return true;
  std::fprintf(stderr, "matmul-bench: --explore: no point of %s at N = %d can run\n",
               explore::namesOf(space->schemes).c_str(), N);
  return false;
}

// The ceilings printed, and what the runtime says each measured kernel uses read; false when
// that cannot be read.
bool printCeilingsIfMeasured(const Options& options, const RunOutcome& outcome,
                             BenchmarkRecord* record) {
  if (!outcome.ceilings) return true;
  printCeilings(*outcome.ceilings);
  return options.ceilingsOnly || readResources(record);
}

// With --verify, every result against the host product (or the reference product), a verdict
// line each.
std::optional<Verification> verifyIfAsked(const Options& options, int N, BenchmarkRecord* record,
                                          RunOutcome* outcome) {
  if (!options.verify) return std::nullopt;
  const Verification verification = verifyResults(N, record);
  outcome->verifiedAgainst = verification.against;
  printVerdicts(*record);
  return verification;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;  // the argument vector ends with its null entry
  int N = 2400;
  const unsigned clockSeed = static_cast<unsigned>(std::time(nullptr));
  std::srand(clockSeed);

  Options options;
  if (!parseOptions(argv, clockSeed, &options)) return kUsageStatus;
  if (answersAlone(options)) return answer(options);
  if (!checkBeforeRunning(options)) return kUsageStatus;
  N = matrixSizeOf(options);
  DataOutput data;
  if (!data.open(options.dataPaths)) return 1;
  sayWhenInterrupted();
  RunOutcome outcome = outcomeOf(options, N);
  // The load before the backend starts threads of its own, which would count as runnable tasks;
  // judged once the device is known.
  const std::string load = machine::loadAverage();
  if (const int status = openDevice(&options, N); status != 0) return status;
  warn({machineBusyWarning(load, gpu::openedDevice().hostCpu)}, &outcome.warnings);

  measureCeilingsIfAsked(options, &outcome);
  CacheFlush flush;
  if (!openCacheFlushIfAsked(&options, &flush, &outcome)) return 1;
  explore::Space space;
  if (!prepareSpaceIfAsked(&options, N, &space, &outcome)) return 1;
  float vremena[kSlotCount] = {};
  BenchmarkRecord record;
  bool failed = !options.ceilingsOnly && !measure(N, vremena, options, &record, &outcome);
  if (!options.ceilingsOnly) setWrittenSoFar("the page and the summary were written, no data file");
  if (!printCeilingsIfMeasured(options, outcome, &record)) failed = true;
  const std::optional<Verification> verification = verifyIfAsked(options, N, &record, &outcome);
  if (options.memoryCounts && !countMemory(&record, !options.quiet, outcome.space)) failed = true;
  const RunFacts facts = describeRun(argv, outcome);
  const RunAnalysis analysis = analyseRun(facts, record);
  if (options.details) printDetails(analysis);
  if (!data.write(analysis)) failed = true;
  closeCacheFlush(&flush);
  if (failed) return 1;
  const bool wrongPoint =
      std::any_of(record.measurements.begin(), record.measurements.end(),
                  [](const Measurement& m) { return m.verdict && !m.measured(); });
  return (verification && verification->wrong) || wrongPoint ? kVerifyStatus : 0;
}
