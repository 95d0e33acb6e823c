/*
 * Parses the built-in ptxas logs once, on the first call, and answers each lookup from that map,
 * by architecture and then by kernel name.
 */
#include "host/gpu_view/nvcc_resources.h"

#include <map>

#include "host/gpu_view/ptxas_report.h"

namespace gpuview {

std::optional<Resources> nvccResources(const std::string& arch, const std::string& kernel) {
  static const std::map<std::string, std::map<std::string, Resources>> reports = [] {
    std::map<std::string, std::map<std::string, Resources>> out;
    // A count of 0 leaves the map empty, so every lookup gives nullopt.
    for (int i = 0; i < kNvccResourceLogCount; ++i) {
      out[kNvccResourceLogs[i].arch] = resourcesFromLog(kNvccResourceLogs[i].log);
    }
    return out;
  }();
  const auto a = reports.find(arch);
  if (a == reports.end()) return std::nullopt;
  const auto k = a->second.find(kernel);
  if (k == a->second.end()) return std::nullopt;
  return k->second;
}

}  // namespace gpuview
