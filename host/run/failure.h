// A failing device call costs one measurement: a step of a measurement run so that a failed
// check inside it marks the measurement failed with the check's message, and the run goes on
// while the device still answers.
#ifndef MATMUL_HOST_RUN_FAILURE_H
#define MATMUL_HOST_RUN_FAILURE_H

#include <functional>
#include <stdexcept>
#include <string>

#include "host/record.h"

// Thrown when, after a failed check, the device no longer answers (a lost context): the run
// stops measuring at once and writes what it completed.
struct DeviceLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs step for m; true when it completed. A failed check inside it (checks::CallFailed) marks m
// failed and gives false, or throws DeviceLost when the device no longer synchronises after it.
bool guarded(Measurement& m, const std::function<void()>& step);

// The measurements of a plan that a lost device left unmeasured, marked failed with why.
void markUnmeasured(std::vector<Measurement>* measurements, const std::string& why);

#endif
