// The orders in which a run takes its samples. Each takes every measured measurement of the plan
// to its stop reason, with its warm-up runs before its samples, and calls done on each one once
// its sampling has ended (to keep its time and its result).
#ifndef MATMUL_HOST_RUN_SCHEDULES_H
#define MATMUL_HOST_RUN_SCHEDULES_H

#include <functional>
#include <vector>

#include "host/measurement_resources.h"
#include "host/record.h"
#include "host/run/inputs.h"
#include "host/run/plan.h"
#include "host/settings.h"

using Done = std::function<void(Measurement&)>;

// One measurement's warm-up and its samples up to its stop reason.
void sampleToTheEnd(Measurement& m, const Inputs& in, const BenchmarkSettings& settings,
                    const MeasurementResources& resources);

// One measurement after another, in plan order: its warm-up, its samples, done.
void runInOrder(RunPlan& plan, const Inputs& in, const BenchmarkSettings& settings,
                const MeasurementResources& resources, const Done& done);

// Every warm-up first; then rounds of one sample of every measurement that still needs one, in
// an order shuffled from the seed, until none does. Each round's measurements, as indices into
// the plan in the order they ran, go to *rounds. done is called on each in plan order after the
// last round.
void runInterleaved(RunPlan& plan, const Inputs& in, const BenchmarkSettings& settings,
                    const MeasurementResources& resources, const Done& done,
                    std::vector<std::vector<int>>* rounds);

#endif
