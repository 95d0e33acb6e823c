// --memory-counts: after the measurements, each measured GPU kernel's memory requests counted
// once, at its smallest N, through memory/counting.h.
#ifndef MATMUL_HOST_MEMORY_COUNTS_COUNTING_H
#define MATMUL_HOST_MEMORY_COUNTS_COUNTING_H

#include <optional>
#include <vector>

#include "host/record.h"
#include "memory/memory_counts.h"

namespace explore {
struct Space;
}

// Counts every measured GPU kernel of the record, saying so on standard error when announce is
// set; a point of the explored space (when given) is counted from its own kernel text. Per
// measurement of the record, in its order. A kernel that cannot be counted gets one line on
// standard error and no counts, and sets *ok false, but for one that Oclgrind cannot launch for
// its limits (resources, a work-group size): it is skipped, in Oclgrind's words.
std::vector<std::optional<memory::KernelCounts>> countMemory(const BenchmarkRecord& record,
                                                             bool announce,
                                                             const explore::Space* space, bool* ok);

#endif
