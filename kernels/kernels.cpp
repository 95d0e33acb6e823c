#include "kernels/kernels.h"

#include <cstring>

namespace kernels {

const KernelInfo* findKernel(const char* name) {
  for (const KernelInfo& k : kKernels) {
    if (std::strcmp(k.name, name) == 0) return &k;
  }
  return nullptr;
}

}  // namespace kernels
