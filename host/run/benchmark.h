// The measurement: every measurement of a run's plan, on one set of inputs.
#ifndef MATMUL_HOST_RUN_BENCHMARK_H
#define MATMUL_HOST_RUN_BENCHMARK_H

#include "host/measurement_resources.h"
#include "host/record.h"
#include "host/run/plan.h"
#include "host/settings.h"

// Allocates and fills the page-locked matrices, takes every measurement of the plan at N in its
// schedule, stores the median time (milliseconds) of each measurement that has a slot in its slot
// of vremena, runs the verification launches when results are kept, releases the matrices, and
// gives the plan's measurements with their samples as the run's record. The points of an
// explored space are checked against the reference product before they are timed; a wrong one
// keeps its verdict and is left out.
BenchmarkRecord benchmarkAll(int matrixSize, float* vremena, RunPlan plan,
                             const BenchmarkSettings& settings,
                             const MeasurementResources& resources);

#endif
