// Untimed runs before the samples: the device's, once per run, and each measurement's own.
#ifndef MATMUL_HOST_RUN_WARMUP_H
#define MATMUL_HOST_RUN_WARMUP_H

#include "host/record.h"
#include "host/run/inputs.h"
#include "host/settings.h"

// Launches the kernel of every GPU measurement the run takes at N once, on zeroed inputs at the
// smallest size its region allows, so that program builds, per-kernel specialisation and lazy
// module loading happen here and not inside a measurement; then allocates the three device
// buffers of a measurement at N, writes and reads them once and
// releases them, so that the first measurement finds the memory as every later one does. A
// failed launch prints one line on standard error and gives false; a failed buffer is left to
// the run's own checks.
bool warmUpDevice(int N, const BenchmarkSettings& settings);

// The --warmup runs of one measurement, untimed.
void warmUp(const Measurement& m, const Inputs& in, const BenchmarkSettings& settings);

#endif
