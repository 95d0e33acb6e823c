// --verify: every GPU result set against the host product when the run took it, else against
// the fast reference product of the same inputs.
#ifndef MATMUL_HOST_ANALYSIS_VERIFICATION_H
#define MATMUL_HOST_ANALYSIS_VERIFICATION_H

#include <string>

#include "host/record.h"

struct Verification {
  std::string against;  // "host product" or "reference product"
  bool wrong = false;   // whether any result was wrong
};

// Gives every measured GPU measurement of the record that has none yet its verdict (a point
// of an explored space has its own from the check before its samples).
Verification verifyResults(int N, BenchmarkRecord* record);

#endif
