// The three call checks. A failure prints one line on standard error, naming this source file
// and the line of the check, and ends the process with status 1; inside a measurement that may
// fail alone (checks::Survivable), it ends that measurement instead.
#ifndef MATMUL_HOST_CHECKS_H
#define MATMUL_HOST_CHECKS_H

#include <stdexcept>
#include <string>

#include "device/device.h"

// A GPU-runtime call; on success the device is synchronised and that result checked too.
#define checkCuda(call) ::checks::cuda((call), __FILE__, __LINE__)
// The latest GPU-runtime error (launch, kernel, download), then a device synchronisation.
#define checkCudaLaunch(text) ::checks::cudaLaunch((text), __FILE__, __LINE__)
// A timer call, which returns 1 on success.
#define checkTimer(call) ::checks::timer((call), __FILE__, __LINE__)

namespace checks {

void cuda(gpu::Error code, const char* file, int line);
void cudaLaunch(const char* text, const char* file, int line);
void timer(int result, const char* file, int line);

// A failed check inside a Survivable scope: its message, without the line break.
struct CallFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether failed checks may end a measurement rather than the process: set for the measurement
// of a run that writes data files; any other run ends at its first failed check.
void allowSurvival(bool allowed);

// While one lives, and survival is allowed, a failed check prints its line and throws
// CallFailed instead of ending the process.
class Survivable {
 public:
  Survivable();
  ~Survivable();
  Survivable(const Survivable&) = delete;
  Survivable& operator=(const Survivable&) = delete;
};

}  // namespace checks

#endif
