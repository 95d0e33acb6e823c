// The benchmark host program: driver, GPU harness, host product and report.
#ifndef MATMUL_HOST_MATMUL_H
#define MATMUL_HOST_MATMUL_H

#include <optional>
#include <string>
#include <vector>

#include "device/timer.h"
#include "host/algorithm_table.h"
#include "host/analysis/verify.h"
#include "host/checks.h"

// Every GPU algorithm's slot and the host product's: the core rows, the host product, the ladder.
constexpr int kSlotCount = kAlgorithmCount + 1;
constexpr int kCpuSlot = kCoreAlgorithmCount;

// Allocates and fills the page-locked matrices, runs the measurements in table order and stores
// each time (milliseconds) in its slot of vremena.
void benchmarkAll(int matrixSize, float* vremena);

// What a run asks of the measurements beyond the times in vremena.
struct BenchmarkSettings {
  int repeat = 1;  // samples per measurement; vremena gets their median
  int warmup = 0;  // untimed runs of each measurement before its samples
  // Repeat r of every measurement before repeat r + 1 of any, in an order shuffled from the seed
  // in each round.
  bool interleave = false;
  unsigned shuffleSeed = 0;
  // Adaptive sampling: samples until the noise (the relative half-width of a distribution-free
  // 95 % interval of the median, in percent) is at most maxNoise, at least minSamples of them,
  // at most kSampleCap; 0 for a fixed count. A measurement stops after timeoutSeconds of its
  // own samples (0 for no limit).
  double maxNoise = 0;
  int minSamples = 0;
  double timeoutSeconds = 0;
  // The host processor's clock after every sample, where the device is that processor; a
  // sample below throttleThreshold percent of the measurement's highest clock so far is dropped
  // and taken again (0 for never).
  bool sampleClock = false;
  // The device's own clock around each GPU sample's launch, where the backend reads it (with
  // kernelTimes); the threshold holds for it too.
  bool kernelClock = false;
  double throttleThreshold = 0;
  bool kernelTimes = false;  // also take each launch's kernel-only time
  // For verification: one more, untimed launch of each GPU algorithm into a poisoned result
  // buffer, and the results of it and of the host product kept.
  bool keepResults = false;
  bool progress = false;  // one line per measurement on standard error
  // The algorithms to measure, by number (every one when not given), and whether the host
  // product is measured.
  std::optional<std::vector<int>> only;
  bool hostProduct = true;
  bool ladder = false;  // without only: the ladder's rows too, after the seven
};

// Whether a run with these settings measures the row: the rows only names, else the seven and,
// when asked, the ladder.
bool asked(const AlgorithmRow& row, const BenchmarkSettings& settings);

struct Samples {
  std::vector<float> endToEnd;  // milliseconds, in the order taken
  std::vector<float> kernel;    // kernel-only milliseconds (GPU slots, when asked)
  std::vector<float> cpu;       // the process's CPU milliseconds over each end-to-end sample
  // The clock in MHz each sample ran at, when one is read: the host processor's measured after it,
  // or the device's around its launch (NaN where its marks told none).
  std::vector<float> clockMhz;
  int throttled = 0;  // samples dropped for a clock below the threshold
};

// One measurement of a run: a GPU algorithm, or the host product.
struct Measurement {
  const AlgorithmRow* row = nullptr;  // nullptr for the host product
  int slot = kCpuSlot;                // its slot in vremena
  std::string skipped;                // why it was not measured; empty when it was
  Samples samples;
  float time = 0;                  // the median end-to-end time, as in vremena
  std::vector<int> result;         // its C (of the verification run), when the run keeps them
  std::optional<Verdict> verdict;  // its comparison with the host product, when verified
  std::optional<gpu::KernelResources> resources;  // what the runtime says its kernel uses
  // Why its sampling ended: "samples" (the count asked for), "noise reached", "timeout" or
  // "sample cap".
  std::string stopReason;

  bool measured() const { return skipped.empty(); }
  bool onGpu() const { return row != nullptr; }
  const char* pageLabel() const { return row != nullptr ? row->pageLabel : "CPU"; }
  const char* summaryLabel() const { return row != nullptr ? row->summaryLabel : "CPU"; }
};

// Every measurement of a run in table order, the host product last; an algorithm whose region
// does not divide N is there too, skipped with its reason.
struct BenchmarkRecord {
  std::vector<Measurement> measurements;
  // With interleaving: the slots of each round, in the order they ran.
  std::vector<std::vector<int>> rounds;
  // When results are kept and the host product was not measured: the fast reference product
  // of the same inputs, untimed, to check them against.
  std::vector<int> reference;
};

void benchmarkAll(int matrixSize, float* vremena, const BenchmarkSettings& settings,
                  BenchmarkRecord* record);

// The most samples adaptive sampling takes of one measurement, and the fewest unless
// --min-samples asks for more.
constexpr int kSampleCap = 100;
constexpr int kLeastAdaptiveSamples = 5;

// Why the row cannot run at N ("its 64x64 region does not divide N = 480"), or "" when it can.
std::string skipReason(const AlgorithmRow& row, int N);

// One GPU product end to end: device allocation, upload, launch, download, error check and
// release. Returns the milliseconds; C receives the result. With kernelMs, also the kernel-only
// time of the launch from device events, read after the measured interval. With initialC, the
// result buffer is filled from it before the launch (for a verification run, whose time is not
// kept), so that whatever the kernel leaves unwritten shows.
float timeGpuAlgorithm(const AlgorithmRow& row, const int* A, const int* B, int N, int* C,
                       float* kernelMs = nullptr, const int* initialC = nullptr);

// What a verification run puts in every element of the result buffer before its launch.
constexpr int kPoison = 0x5eadbeef;

// The host product with a plain triple loop, timed. C receives the result.
float multiplyOnCpu(const int* A, const int* B, int N, int* C);
// The same loop, untimed.
void plainProduct(const int* A, const int* B, int N, int* C);

struct ReportOptions {
  bool showPage = true;   // start the desktop's viewer on the page
  bool sayWhere = false;  // after the summary, one line on standard error naming the page
};

// Writes "izlaz.html" and its bitmaps, shows the page and prints the summary, each with a line per
// measurement the run took. Returns false when the page or a bitmap could not be written (the
// summary is printed all the same).
bool writeReport(int matrixSize, const BenchmarkRecord& record, const ReportOptions& options);

// 480, 960, 1920 or 2400 from the size word, compared exactly; anything else, or no word, gives
// 2400.
int chooseMatrixSize(const char* word);

#endif
