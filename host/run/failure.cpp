/*
 * Turns a failed device check inside a step into a mark on that one measurement, then synchronises
 * to learn whether the device survived. DeviceLost passes out through the caller's loop, after
 * which markUnmeasured labels the rest.
 */
#include "host/run/failure.h"

#include "device/device.h"
#include "host/checks.h"

bool guarded(Measurement& m, const std::function<void()>& step) {
  try {
    const checks::Survivable survivable;
    step();
    return true;
  } catch (const checks::CallFailed& failure) {
    m.failed = failure.what();
  }
  // The failure read and cleared; a device that still fails to synchronise has gone.
  gpu::getLastError();
  if (gpu::deviceSynchronize() != gpu::kSuccess) {
    gpu::getLastError();
    throw DeviceLost("the device stopped answering after " + m.shownLabel() + " failed");
  }
  return false;
}

void markUnmeasured(std::vector<Measurement>* measurements, const std::string& why) {
  for (Measurement& m : *measurements) {
    // A stop reason means sampling had finished, so those figures stand.
    if (m.measured() && !m.cached && m.stopReason == StopReason::None) {
      m.failed = "not measured: " + why;
    }
  }
}
