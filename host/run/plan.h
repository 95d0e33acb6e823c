// Which measurements a run takes at N: the rows asked for, each measured or skipped with its
// reason, then the host product.
#ifndef MATMUL_HOST_RUN_PLAN_H
#define MATMUL_HOST_RUN_PLAN_H

#include <vector>

#include "host/record.h"
#include "host/settings.h"

// Whether a run with these settings measures the row: the rows only names, else the seven and,
// when asked, the ladder.
bool asked(const AlgorithmRow& row, const BenchmarkSettings& settings);

// The run's measurements in table order, the host product last when it is asked for. A row
// whose region does not divide N is there, skipped with its reason. With --cache=both, each
// measured row twice: hot, then its cold twin.
std::vector<Measurement> planRun(int N, const BenchmarkSettings& settings);

// One line on standard error per skipped measurement of the plan.
void announceSkips(const std::vector<Measurement>& plan);

// How many of the plan's measurements are taken (a point from the sweep's cache is not).
int measuredCount(const std::vector<Measurement>& plan);

#endif
