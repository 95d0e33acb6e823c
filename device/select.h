// Choosing, opening and installing the backend the program measures on.
#ifndef MATMUL_DEVICE_SELECT_H
#define MATMUL_DEVICE_SELECT_H

#include <string>

namespace gpu {

class OpenClBackend;

enum class BackendChoice { Auto, Cuda, OpenCl };

struct OpenOptions {
  BackendChoice choice = BackendChoice::Auto;
  bool announce = true;  // one line on standard error naming the backend and device
  bool warmUp = true;    // launch every kernel once, untimed, so first-use costs fall outside
  // OpenCL C kernels to build in place of the embedded ones (the dialect header comes first).
  const std::string* openClSource = nullptr;
};

// Auto means CUDA when a CUDA device exists, else the first OpenCL GPU, else the first OpenCL
// device. On failure prints one line on standard error and returns false.
bool openBackend(const OpenOptions& options);

// The opened backend when it is OpenCL, else nullptr.
OpenClBackend* openedOpenClBackend();

}  // namespace gpu

#endif
