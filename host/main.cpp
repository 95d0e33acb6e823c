// The run: parse the command line, check it before running, open the device, plan, run the
// stages before the measurement, measure, complete the record, analyse, and write.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "device/select.h"
#include "host/analysis/analysis.h"
#include "host/analysis/noise.h"
#include "host/checks.h"
#include "host/cli/options.h"
#include "host/cli/preflight.h"
#include "host/interruption.h"
#include "host/machine/machine.h"
#include "host/output/console.h"
#include "host/output/directory_lock.h"
#include "host/output/formats.h"
#include "host/output/report.h"
#include "host/run/benchmark.h"
#include "host/run/plan.h"
#include "host/run/warmup.h"
#include "host/run_facts.h"
#include "host/stages.h"

namespace {

// What the run's facts take from the options.
RunFacts factsOf(const Options& options, int N) {
  RunFacts facts;
  facts.n = N;
  facts.seed = options.run.seed;
  facts.repeat = options.run.repeat;
  facts.labels = options.labels;
  return facts;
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

// The warnings that the samples themselves give.
void warnOfSamples(const BenchmarkRecord& record, const Options& options, RunFacts* facts) {
  warn(noiseWarnings(record), facts);
  warn(timeoutWarnings(record), facts);
  warn(throttleWarnings(record, options.run.throttleThreshold), facts);
}

// The writers, in the order their output appears: the page and the summary, the stages' lines
// (the ceilings, the verdicts), the details, the stages' lines on standard error, the data
// files. False when one could not be written.
bool writeAll(const float* vremena, const Options& options, const RunAnalysis& analysis,
              const RunStages& stages, DataOutput* data) {
  bool ok = true;
  if (!options.ceilingsOnly) {
    ok = writeReport(analysis, vremena, ReportOptions{options.showPage, options.run.progress});
    setWrittenSoFar("the page and the summary were written, no data file");
  }
  stages.printResults();
  if (options.details) printDetails(analysis);
  stages.printAfter();
  // The run's last word is its answer, on a terminal or with the details.
  if (!options.quiet && (options.details || isatty(STDERR_FILENO))) printAnswer(analysis);
  return data->write(analysis) && ok;
}

// The measurements a failed device call ended, said in one line; whether there were any.
bool sayFailed(const BenchmarkRecord& record) {
  std::string names;
  int count = 0;
  for (const Measurement& m : record.measurements) {
    if (m.failed.empty()) continue;
    names += (count++ > 0 ? ", " : "") + m.shownLabel();
  }
  if (count == 0) return false;
  std::fprintf(stderr,
               "matmul-bench: %d measurement%s failed (%s); the outputs hold the rest, marked "
               "so\n",
               count, count == 1 ? "" : "s", names.c_str());
  return true;
}

// Whether a result was wrong: one the verification found, or a point left out for its result.
bool anyWrong(const BenchmarkRecord& record, const RunStages& stages) {
  return stages.foundWrong() ||
         std::any_of(record.measurements.begin(), record.measurements.end(),
                     [](const Measurement& m) { return m.verdict && !m.measured(); });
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
  // One run at a time writes this directory's page set: a second waits for the first.
  if (!options.ceilingsOnly && !holdPageDirectory()) return 1;
  RunFacts facts = factsOf(options, N);
  // The load before the backend starts threads of its own, which would count as runnable tasks;
  // judged once the device is known.
  const std::string load = machine::loadAverage();
  bool threadsRead = false;
  const std::vector<std::vector<int>> others = machine::otherRunnableTasks(&threadsRead);
  if (const int status = openDevice(&options, N); status != 0) return status;
  warn({machineBusyWarning(load, others, threadsRead, gpu::openedDevice().hostCpu)}, &facts);

  RunStages stages(options, N, &facts);
  if (!stages.beforeMeasuring()) return 1;
  float vremena[kSlotCount] = {};
  BenchmarkRecord record;
  bool failed = false;
  if (!options.ceilingsOnly) {
    RunPlan plan = planRun(N, options.run, stages.points(), stages.replaced());
    // A device call that fails inside a measurement ends that measurement alone in a run that
    // writes data files, which keep what it measured; any other run ends at the failed check.
    checks::allowSurvival(options.writesData());
    record = benchmarkAll(N, vremena, std::move(plan), options.run, stages.resources());
    checks::allowSurvival(false);
    if (sayFailed(record)) failed = true;
    warnOfSamples(record, options, &facts);
    if (!stages.afterMeasuring(&record)) failed = true;
  }
  describeRun(argv, &facts);
  RunAnalysis analysis;
  analyseRun(facts, record, &analysis, &stages.list());
  if (!writeAll(vremena, options, analysis, stages, &data)) failed = true;
  if (failed) return 1;
  return anyWrong(record, stages) ? kVerifyStatus : 0;
}
