// The programs that define points of an explored space for the GPU view: each scheme's points
// (and each chunk's) as one program after the kernel library and the space's prelude.
#ifndef MATMUL_HOST_GPU_VIEW_POINT_PROGRAMS_H
#define MATMUL_HOST_GPU_VIEW_POINT_PROGRAMS_H

#include <string>
#include <vector>

#include "host/explore/space.h"
#include "host/gpu_view/view.h"

namespace gpuview {

std::vector<Program> pointPrograms(const std::vector<const explore::Point*>& points,
                                   const std::string& prelude);

}  // namespace gpuview

#endif
