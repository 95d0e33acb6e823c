// ptxas's resource report (--ptxas-options=-v) read per kernel.
#ifndef MATMUL_HOST_GPU_VIEW_PTXAS_REPORT_H
#define MATMUL_HOST_GPU_VIEW_PTXAS_REPORT_H

#include <map>
#include <string>

#include "host/gpu_view/occupancy.h"

namespace gpuview {

// Each kernel the log reports, by name: its "Function properties" line (stack, spills) and its
// "Used N registers" line (barriers, shared bytes). A kernel without its "Used" line is absent.
std::map<std::string, Resources> resourcesFromLog(const std::string& log);

}  // namespace gpuview

#endif
