// The benchmark host program: driver, GPU harness, host product and report.
#ifndef MATMUL_HOST_MATMUL_H
#define MATMUL_HOST_MATMUL_H

#include "device/timer.h"
#include "host/algorithm_table.h"
#include "host/checks.h"

constexpr int kSlotCount = 8;  // seven GPU algorithms, then the host product
constexpr int kCpuSlot = 7;

// Allocates and fills the page-locked matrices, runs the eight measurements in table order and
// stores each time (milliseconds) in its slot of vremena.
void benchmarkAll(int matrixSize, float* vremena);

// One GPU product end to end: device allocation, upload, launch, download, error check and
// release. Returns the milliseconds; C receives the result.
float timeGpuAlgorithm(const AlgorithmRow& row, const int* A, const int* B, int N, int* C);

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
