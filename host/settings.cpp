/*
 * Sets the clock switches; kernelTimes must already hold its final value.
 */
#include "host/settings.h"

void deriveFromDevice(const gpu::DeviceInfo& device, BenchmarkSettings* settings) {
  settings->sampleClock = device.hostCpu;
  settings->kernelClock = settings->kernelTimes && device.clockPerLaunch;
}
