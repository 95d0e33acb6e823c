// The run: parse the command line, check it before running, open the device, measure, analyse,
// and write what was measured.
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
#include "host/output/console.h"
#include "host/output/formats.h"
#include "host/output/report.h"
#include "host/output/run_facts.h"
#include "host/run/benchmark.h"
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
  RunOutcome outcome;
  outcome.n = N;
  outcome.seed = options.run.seed;
  outcome.repeat = options.run.repeat;
  outcome.labels = options.labels;
  // Before the backend starts threads of its own, which would count as runnable tasks.
  warn({machineBusyWarning()}, &outcome.warnings);

  if (!gpu::openBackend(openOptionsOf(options))) return 1;
  deriveFromDevice(gpu::openedDevice(), &options.run);
  if (!checkOnDevice(options, N)) return kUsageStatus;
  if (!options.ceilingsOnly && gpu::openedDevice().warmUp && !warmUpDevice(N, options.run)) {
    return 1;
  }

  if (options.ceilings || options.ceilingsOnly) {
    outcome.ceilings = measureCeilings(gpu::openedDevice(), kProbeRepeats, options.run.progress);
    warn(ceilingWarnings(*outcome.ceilings), &outcome.warnings);
  }
  float vremena[kSlotCount] = {};
  BenchmarkRecord record;
  bool failed = false;
  if (!options.ceilingsOnly) {
    benchmarkAll(N, vremena, options.run, &record);
    warn(noiseWarnings(record), &outcome.warnings);
    warn(timeoutWarnings(record), &outcome.warnings);
    warn(throttleWarnings(record, options.run.throttleThreshold), &outcome.warnings);
    failed =
        !writeReport(N, vremena, record, ReportOptions{options.showPage, options.run.progress});
  }
  if (outcome.ceilings) printCeilings(*outcome.ceilings);
  if (outcome.ceilings && !options.ceilingsOnly && !readResources(&record)) failed = true;

  std::optional<Verification> verification;
  if (options.verify) {
    verification = verifyResults(N, &record);
    outcome.verifiedAgainst = verification->against;
    printVerdicts(record);
  }
  const RunFacts facts = describeRun(argv, outcome);
  const RunAnalysis analysis = analyseRun(facts, record);
  if (options.details) printDetails(analysis);
  if (!data.write(analysis)) failed = true;
  if (failed) return 1;
  return verification && verification->wrong ? kVerifyStatus : 0;
}
