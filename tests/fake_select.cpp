// openBackend for the test build of the program: installs the recording fake, configured by
// MATMUL_FAKE_LOG (the call log's path), MATMUL_FAKE_FAIL_AT (the call that fails, from 1) and
// MATMUL_FAKE_FAIL_CODE (its error code).
#include <cstdlib>

#include "device/select.h"
#include "tests/fake_backend.h"

namespace gpu {

bool openBackend(const OpenOptions&) {
  fake::Settings settings;
  if (const char* log = std::getenv("MATMUL_FAKE_LOG")) settings.logPath = log;
  if (const char* at = std::getenv("MATMUL_FAKE_FAIL_AT")) settings.failAt = std::atol(at);
  if (const char* code = std::getenv("MATMUL_FAKE_FAIL_CODE")) settings.failCode = std::atoi(code);
  static fake::FakeBackend backend(settings);
  installBackend(&backend);
  installTimerService(&backend);
  return true;
}

}  // namespace gpu
