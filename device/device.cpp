#include "device/device.h"

namespace gpu {

namespace {
Backend* installed = nullptr;
}

void installBackend(Backend* b) { installed = b; }

Backend& backend() { return *installed; }

}  // namespace gpu
