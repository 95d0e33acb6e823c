// Why a count under Oclgrind failed, from what its child wrote: the OpenCL error in OpenCL's
// words (a limit of the backend's is a skip, not a fault), or the child's last line.
#include <gtest/gtest.h>

#include <string>

#include "memory/counting.h"

namespace {

TEST(CountFailure, TheBackendsOwnWords) {
  const struct {
    std::string errors;
    int status;
    std::string why;
    bool limit;
  } cases[] = {
      {"Cuda error: greska tokom izvrsavanja in file 'host/harness.cpp' in line 77 : "
       "CL_OUT_OF_RESOURCES.\n",
       1, "OpenCL error CL_OUT_OF_RESOURCES under Oclgrind", true},
      {"kernel-check: launch failed: CL_INVALID_WORK_GROUP_SIZE\n", 1,
       "OpenCL error CL_INVALID_WORK_GROUP_SIZE under Oclgrind", true},
      {"Cuda error in file 'x.cpp' in line 3 : CL_INVALID_KERNEL_NAME.\n", 1,
       "OpenCL error CL_INVALID_KERNEL_NAME under Oclgrind", false},
      {"first\nSegmentation fault\n\n", 139,
       "the run under Oclgrind failed (status 139): Segmentation fault", false},
      {"", -1, "the run under Oclgrind failed", false},
  };
  for (const auto& c : cases) {
    const memory::CountFailure f = memory::failureOf(c.errors, c.status);
    EXPECT_EQ(f.why, c.why) << c.errors;
    EXPECT_EQ(f.backendLimit, c.limit) << c.errors;
  }
}

}  // namespace
