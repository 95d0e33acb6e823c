// --memory-counts: after the measurements, each measured GPU kernel's memory requests counted
// once, at its smallest N, through memory/counting.h, into its measurement.
#ifndef MATMUL_HOST_RUN_MEMORY_COUNTING_H
#define MATMUL_HOST_RUN_MEMORY_COUNTING_H

#include "host/record.h"

namespace explore {
struct Space;
}

// Counts every measured GPU kernel of the record, saying so on standard error when announce is
// set; a point of the explored space (when given) is counted from its own kernel text. A kernel
// that cannot be counted gets one line on standard error and no counts, and makes it false.
bool countMemory(BenchmarkRecord* record, bool announce, const explore::Space* space = nullptr);

#endif
