// --gpu-view: after the measurements, each measured GPU kernel compiled with NVRTC for the
// architectures asked for and read back (host/gpu_view/), into its measurement.
#ifndef MATMUL_HOST_RUN_GPU_VIEWING_H
#define MATMUL_HOST_RUN_GPU_VIEWING_H

#include <string>
#include <vector>

#include "host/record.h"

namespace explore {
struct Space;
}

// Views every measured GPU kernel of the record: the registered ones from the kernel program,
// the points of the explored space (when given) from their own text, a scheme's points as one
// program. Says so on standard error when announce is set. A kernel without a view gets one
// line on standard error, and makes it false.
bool viewOnGpus(BenchmarkRecord* record, const std::vector<const gpuview::ArchRow*>& archs,
                bool announce, const explore::Space* space = nullptr);

#endif
