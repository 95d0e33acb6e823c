/*
 * Groups points by scheme prefix and chunk into one program each, in the order the groups first
 * appear, with each point as a separate part that names its one kernel.
 */
#include "host/gpu_view/point_programs.h"

#include <map>

#include "device/opencl/opencl_source.h"

namespace gpuview {

std::vector<Program> pointPrograms(const std::vector<const explore::Point*>& points,
                                   const std::string& prelude) {
  std::vector<Program> programs;
  std::map<std::string, std::size_t> groups;  // a program's index by its name
  for (const explore::Point* p : points) {
    const std::string name =
        std::string(p->scheme->prefix) + "_" + std::to_string(p->chunk) + ".cu";
    // An existing name keeps its old index. The map holds indices because push_back can move the
    // programs.
    const auto [at, added] = groups.insert({name, programs.size()});
    if (added) {
      programs.push_back({name, std::string(kOpenClLibrarySource) + "\n" + prelude + "\n", {}});
    }
    programs[at->second].parts.push_back({p->source, {p->kernel.name}});
  }
  return programs;
}

}  // namespace gpuview
