// The measurement: every measurement a run takes, on one set of inputs.
#ifndef MATMUL_HOST_RUN_BENCHMARK_H
#define MATMUL_HOST_RUN_BENCHMARK_H

#include "host/record.h"
#include "host/settings.h"

// Plans the run at N, allocates and fills the page-locked matrices, takes every measurement of
// the plan in the settings' order, stores each measurement's median time (milliseconds) in its
// slot of vremena and its samples in *record, runs the verification launches when results are
// kept, and releases the matrices.
void benchmarkAll(int matrixSize, float* vremena, const BenchmarkSettings& settings,
                  BenchmarkRecord* record);

#endif
