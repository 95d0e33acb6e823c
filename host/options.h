// The program's options: every word that begins with "--", wherever it stands. The size is
// argv[1] alone (chooseMatrixSize) and is not an option.
#ifndef MATMUL_HOST_OPTIONS_H
#define MATMUL_HOST_OPTIONS_H

#include <string>

#include "device/select.h"

struct Options {
  gpu::BackendChoice backend = gpu::BackendChoice::Auto;
  int device = -1;  // --device=K, an index of --list-devices
  bool showPage = true;
  bool verify = false;
  int repeat = 1;
  bool seedGiven = false;
  unsigned seed = 0;
  bool details = false;
  std::string jsonPath;
  std::string csvPath;
  bool listDevices = false;
  bool quiet = false;
  bool help = false;
  bool version = false;

  // Whether the run needs kernel-only times (they show in the details and the data files).
  bool wantsKernelTimes() const { return details || !jsonPath.empty() || !csvPath.empty(); }
};

// Exit statuses besides 0 and 1.
constexpr int kUsageStatus = 2;   // a malformed option value
constexpr int kVerifyStatus = 3;  // --verify found a wrong result

// Fills *options from argv. A malformed value prints one line on standard error and returns
// false; an unknown option is warned about and otherwise ignored.
bool parseOptions(char** argv, Options* options);

// The --help text.
std::string usageText();

#endif
