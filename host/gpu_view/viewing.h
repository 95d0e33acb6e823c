// --gpu-view: after the measurements, each measured GPU kernel compiled with NVRTC for the
// architectures asked for and read back.
#ifndef MATMUL_HOST_GPU_VIEW_VIEWING_H
#define MATMUL_HOST_GPU_VIEW_VIEWING_H

#include <string>
#include <vector>

#include "host/gpu_view/view.h"
#include "host/record.h"

namespace explore {
struct Space;
}

// Views every measured GPU kernel of the record: the registered ones from the kernel program,
// the points of the explored space (when given) from their own text, a scheme's points as one
// program. Says so on standard error when announce is set. Per measurement of the record, in its
// order, its kernel per architecture; a kernel without a view gets one line on standard error,
// and sets *ok false.
std::vector<std::vector<gpuview::ArchView>> viewOnGpus(
    const BenchmarkRecord& record, const std::vector<const gpuview::ArchRow*>& archs, bool announce,
    const explore::Space* space, bool* ok);

#endif
