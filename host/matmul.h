// The benchmark host program: driver, GPU harness, host product and report.
#ifndef MATMUL_HOST_MATMUL_H
#define MATMUL_HOST_MATMUL_H

#include <vector>

#include "device/timer.h"
#include "host/algorithm_table.h"
#include "host/checks.h"

constexpr int kSlotCount = 8;  // seven GPU algorithms, then the host product
constexpr int kCpuSlot = 7;

// Allocates and fills the page-locked matrices, runs the eight measurements in table order and
// stores each time (milliseconds) in its slot of vremena.
void benchmarkAll(int matrixSize, float* vremena);

// What a run asks of the measurements beyond the times in vremena.
struct BenchmarkSettings {
  int repeat = 1;            // samples per measurement; vremena gets their median
  bool kernelTimes = false;  // also take each launch's kernel-only time
  bool keepResults = false;  // keep each GPU result and the host product, for verification
  bool progress = false;     // one line per measurement on standard error
};

struct Samples {
  std::vector<float> endToEnd;  // milliseconds, in the order taken
  std::vector<float> kernel;    // kernel-only milliseconds (GPU slots, when asked)
};

struct BenchmarkRecord {
  Samples samples[kSlotCount];
  std::vector<int> results[kAlgorithmCount];  // each GPU algorithm's C
  std::vector<int> reference;                 // the host product
};

void benchmarkAll(int matrixSize, float* vremena, const BenchmarkSettings& settings,
                  BenchmarkRecord* record);

// The median of a non-empty set of samples (the mean of the middle two for an even count).
float median(std::vector<float> samples);

// One GPU product end to end: device allocation, upload, launch, download, error check and
// release. Returns the milliseconds; C receives the result. With kernelMs, also the kernel-only
// time of the launch from device events, read after the measured interval.
float timeGpuAlgorithm(const AlgorithmRow& row, const int* A, const int* B, int N, int* C,
                       float* kernelMs = nullptr);

// The host product with a plain triple loop, timed. C receives the result.
float multiplyOnCpu(const int* A, const int* B, int N, int* C);

struct ReportOptions {
  bool showPage = true;  // start the desktop's viewer on the page
};

// Writes "izlaz.html" and its bitmaps, shows the page and prints the summary. Returns false when
// the page or a bitmap could not be written (the summary is printed all the same).
bool writeReport(int matrixSize, const float* vremena, const ReportOptions& options);

// 480, 960, 1920 or 2400 from argv[1], compared exactly; anything else gives 2400.
int chooseMatrixSize(char** argv);

#endif
