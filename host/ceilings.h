// The device's own ceilings, measured by the probe kernels of kernels/probes.cl: integer
// multiply-add throughput, global-memory bandwidth and shared-memory bandwidth. Each probe is
// launched once untimed, sized so that one launch takes long enough to time well, then launched
// K times; the best of the K kernel-only times is its figure.
#ifndef MATMUL_HOST_CEILINGS_H
#define MATMUL_HOST_CEILINGS_H

#include <string>
#include <vector>

#include "device/device_info.h"

struct ProbeResult {
  std::string kernel;
  double best = 0;            // GOP/s (a multiply-add is two operations) or GB/s
  std::vector<double> rates;  // one per timed launch, in the order taken
  double work = 0;            // operations or bytes per launch
  unsigned blocks = 0;        // 16x16 blocks per launch
  double bufferBytes = 0;     // device memory the probe used
};

struct Ceilings {
  ProbeResult integer;  // GOP/s
  ProbeResult global;   // GB/s
  ProbeResult shared;   // GB/s
  // SM count x clock x 64 multiply-adds per clock, in GOP/s, for a CUDA device; 0 otherwise.
  double theoreticalIntegerGops = 0;
  int repeats = 0;
};

constexpr int kProbeRepeats = 5;
constexpr double kProbeTargetMs = 50;  // the least a timed launch should take

// Runs the three probes on the opened backend, whose kernel timing must be on, with a progress
// line per probe on standard error when asked. A device call that fails ends the process with
// one line, as every call check does.
Ceilings measureCeilings(const gpu::DeviceInfo& device, int repeats = kProbeRepeats,
                         bool progress = false);

// The integer peak a CUDA device's data sheet gives, in GOP/s; 0 for other devices.
double theoreticalIntegerGops(const gpu::DeviceInfo& device);

#endif
