/*
 * Reads the log line by line as a small state machine: a properties line opens a kernel, a frame
 * line fills in its stack and spills, and a "Used" line stores it and closes it. Lines outside an
 * open kernel are ignored.
 */
#include "host/gpu_view/ptxas_report.h"

#include <regex>
#include <sstream>

namespace gpuview {

std::map<std::string, Resources> resourcesFromLog(const std::string& log) {
  static const std::regex properties(R"(Function properties for ([A-Za-z_][A-Za-z0-9_]*))");
  static const std::regex frame(
      R"((\d+) bytes stack frame, (\d+) bytes spill stores, (\d+) bytes spill loads)");
  static const std::regex used(R"(Used (\d+) registers)");
  static const std::regex barriers(R"(used (\d+) barriers)");
  static const std::regex shared(R"((\d+) bytes smem)");
  std::map<std::string, Resources> out;
  std::string kernel;
  Resources r;
  std::istringstream lines(log);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, properties)) {
      kernel = m[1];
      // Starts from zeros so that a kernel without a frame line doesn't inherit the previous one's
      // spills.
      r = Resources{};
    } else if (kernel.empty()) {
      continue;
    } else if (std::regex_search(line, m, frame)) {
      r.stack = std::stol(m[1]);
      r.spillStores = std::stol(m[2]);
      r.spillLoads = std::stol(m[3]);
    } else if (std::regex_search(line, m, used)) {
      // The register count is read first because the next searches overwrite m. Barriers and smem
      // are optional and stay 0 when the line lacks them.
      r.registers = std::stoi(m[1]);
      if (std::regex_search(line, m, barriers)) r.barriers = std::stoi(m[1]);
      if (std::regex_search(line, m, shared)) r.sharedBytes = std::stol(m[1]);
      out[kernel] = r;
      kernel.clear();
    }
  }
  return out;
}

}  // namespace gpuview
