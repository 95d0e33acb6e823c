// Which measurements a run takes at N, and in which order their samples are taken: the run's plan,
// made before anything is measured and handed to the measurement as a value.
#ifndef MATMUL_HOST_RUN_PLAN_H
#define MATMUL_HOST_RUN_PLAN_H

#include <vector>

#include "host/record.h"
#include "host/settings.h"
#include "host/stage.h"

// How the samples of the plan's measurements are ordered: each measurement's together, or
// rounds of one sample of each (--interleave).
enum class Schedule { InOrder, Interleaved };

struct RunPlan {
  // The rows asked for in table order, each measured or skipped with its reason (with
  // --cache=both each measured row twice: hot, then its cold twin), then the points of an
  // explored space, then the host product when it is asked for.
  std::vector<Measurement> measurements;
  Schedule schedule = Schedule::InOrder;
  bool sweep = false;  // whether it holds points of an explored space
};

// Whether a run with these settings measures the row: the rows only names, else the seven and,
// when asked, the ladder.
bool asked(const AlgorithmRow& row, const BenchmarkSettings& settings);

// The run's plan at N: the rows the settings ask for, then the points given. Only the page's
// rows (a hot measurement of a row of the table) keep their slot of vremena; a cold twin and a
// point have none.
// A replaced row is measured in the form that replaces it.
RunPlan planRun(int N, const BenchmarkSettings& settings,
                const std::vector<const AlgorithmRow*>& points = {},
                const std::vector<RowReplacement>& replaced = {});

// One line on standard error per skipped measurement of the plan.
void announceSkips(const std::vector<Measurement>& plan);

// How many of the plan's measurements are taken (a point from the sweep's cache is not).
int measuredCount(const std::vector<Measurement>& plan);

#endif
