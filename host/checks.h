// The three call checks. A failure prints one line on standard error, naming this source file
// and the line of the check, and ends the process with status 1.
#ifndef MATMUL_HOST_CHECKS_H
#define MATMUL_HOST_CHECKS_H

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

}  // namespace checks

#endif
