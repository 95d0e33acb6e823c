// One GPU product, timed end to end.
#ifndef MATMUL_HOST_HARNESS_H
#define MATMUL_HOST_HARNESS_H

#include "host/algorithm_table.h"

// One GPU product end to end: device allocation, upload, launch, download, error check and
// release. Returns the milliseconds; C receives the result. With kernelMs, also the kernel-only
// time of the launch from device events, read after the measured interval. With initialC, the
// result buffer is filled from it before the launch (for a verification run, whose time is not
// kept), so that whatever the kernel leaves unwritten shows. A row whose region does not divide
// N never launches: the process ends with status 1. With beforeLaunch, it runs after the
// uploads and before the launch, outside the measured interval: the milliseconds are those of
// the interval up to it and of the one after it.
// With steps, each step's milliseconds as well (bench/interval-steps): a clock read between
// steps, inside the interval.
struct IntervalSteps {
  enum Step { Allocate, Upload, Launch, Download, Check, Release, Count };
  double ms[Count] = {};
};
inline constexpr const char* kStepNames[IntervalSteps::Count] = {"allocate", "upload", "launch",
                                                                 "download", "check",  "release"};

float timeGpuAlgorithm(const AlgorithmRow& row, const int* A, const int* B, int N, int* C,
                       float* kernelMs = nullptr, const int* initialC = nullptr,
                       void (*beforeLaunch)(void*) = nullptr, void* context = nullptr,
                       IntervalSteps* steps = nullptr);

// What a verification run puts in every element of the result buffer before its launch.
constexpr int kPoison = 0x5eadbeef;

#endif
