// --memory-counts: after the measurements, each measured GPU kernel's memory requests counted
// once, at its smallest N, under Oclgrind in a child process (kernel-check with the counting
// plugin), into its measurement.
#ifndef MATMUL_HOST_RUN_MEMORY_COUNTING_H
#define MATMUL_HOST_RUN_MEMORY_COUNTING_H

#include <string>

#include "host/record.h"

namespace explore {
struct Space;
}

// What stands in the way of counting here, as one line; empty when nothing does.
std::string memoryCountingProblem();

// Counts every measured GPU kernel of the record, saying so on standard error when announce is
// set; a point of the explored space (when given) is counted from its own kernel text. A kernel
// that cannot be counted gets one line on standard error and no counts, and makes it false.
bool countMemory(BenchmarkRecord* record, bool announce, const explore::Space* space = nullptr);

#endif
