// The program's options: every word that begins with "--", wherever it stands. The size is
// argv[1] alone (chooseMatrixSize) and is not an option.
#ifndef MATMUL_HOST_OPTIONS_H
#define MATMUL_HOST_OPTIONS_H

#include "device/select.h"

struct Options {
  gpu::BackendChoice backend = gpu::BackendChoice::Auto;
  bool showPage = true;
};

// Exit status for a malformed option value.
constexpr int kUsageStatus = 2;

// Fills *options from argv. A malformed value prints one line on standard error and returns
// false; an unknown option is warned about and otherwise ignored.
bool parseOptions(char** argv, Options* options);

#endif
