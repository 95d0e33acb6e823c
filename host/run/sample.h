// One measurement's unit of work: a run of its product, timed end to end, and a sample of it
// with its CPU time, its clock and the throttle's retries.
#ifndef MATMUL_HOST_RUN_SAMPLE_H
#define MATMUL_HOST_RUN_SAMPLE_H

#include <string>

#include "host/measurement_resources.h"
#include "host/record.h"
#include "host/run/inputs.h"
#include "host/settings.h"

// One run of the measurement's product into C: its end-to-end milliseconds, and its kernel-only
// ones into *kernelMs when given (GPU only). With flush, the device's cache is flushed before
// the launch, outside both.
float runOnce(const Measurement& m, const Inputs& in, float* kernelMs = nullptr,
              struct CacheFlush* flush = nullptr);

// How often a throttled sample is taken again before it is kept as it is.
constexpr int kThrottleRetries = 5;

// Takes one sample of the measurement; the seconds it took go to *spent. A cold one is taken
// after the resources' flush. A sample taken at a clock below the threshold is dropped and taken
// again, kThrottleRetries times at most. With kept results, the host product's C is kept after
// each of its samples.
void takeSample(Measurement& m, const Inputs& in, const BenchmarkSettings& settings,
                const MeasurementResources& resources, double* spent);

// The samples a measurement takes when their count is fixed: --repeat, a point of an explored
// space --explore-samples, at least --min-samples.
int samplesWanted(const Measurement& m, const BenchmarkSettings& settings);

// Why a measurement's sampling ends after its samples and the seconds they took, or None when it
// goes on.
StopReason stopReason(const Measurement& m, const BenchmarkSettings& settings, double seconds);

#endif
