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
#include "host/matmul.h"
#include "host/output/console.h"
#include "host/output/formats.h"
#include "host/output/run_facts.h"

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
  unsigned seed = static_cast<unsigned>(std::time(nullptr));
  std::srand(seed);

  Options options;
  if (!parseOptions(argv, &options)) return kUsageStatus;
  if (answersAlone(options)) return answer(options);
  if (!checkBeforeRunning(options)) return kUsageStatus;
  if (options.seedGiven) {
    seed = options.seed;
    std::srand(seed);
  }
  N = matrixSizeOf(options);
  options.run.shuffleSeed = seed;  // interleaving's order, reproducible with --seed
  DataOutput data;
  if (!data.open(options.dataPaths)) return 1;
  RunOutcome outcome;
  outcome.n = N;
  outcome.seed = seed;
  outcome.repeat = options.run.repeat;
  outcome.labels = options.labels;
  // Before the backend starts threads of its own, which would count as runnable tasks.
  warn({machineBusyWarning()}, &outcome.warnings);

  if (!gpu::openBackend(openOptionsOf(options))) return 1;
  // The clock of a device that is the host's own processor can be read after every sample; a
  // backend that reads its device's clock does so around each timed launch.
  options.run.sampleClock = gpu::openedDevice().hostCpu;
  options.run.kernelClock = options.run.kernelTimes && gpu::openedDevice().clockPerLaunch;
  if (!checkOnDevice(options, N)) return kUsageStatus;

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
    failed = !writeReport(N, record, ReportOptions{options.showPage, options.run.progress});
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
  if (options.details) printDetails(facts, record);
  if (!data.write(facts, record)) failed = true;
  if (failed) return 1;
  return verification && verification->wrong ? kVerifyStatus : 0;
}
