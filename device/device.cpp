#include "device/device.h"

namespace gpu {

namespace {
Backend* installed = nullptr;
std::string hint;
}  // namespace

void installBackend(Backend* b) { installed = b; }

Backend& backend() { return *installed; }

void setFailureHint(const std::string& text) { hint = text; }

const std::string& failureHint() { return hint; }

}  // namespace gpu
