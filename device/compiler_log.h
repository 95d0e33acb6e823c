// A compiler's log as one line for a message: the backends' run-time builds (OpenCL's program
// build, NVRTC) report their failures with it.
#ifndef MATMUL_DEVICE_COMPILER_LOG_H
#define MATMUL_DEVICE_COMPILER_LOG_H

#include <string>

namespace gpu {

// The log's first line that names an error, or its first line.
inline std::string firstErrorLine(const std::string& log) {
  const std::size_t at = log.find("error");
  std::size_t begin = at == std::string::npos ? 0 : log.rfind('\n', at);
  begin = (begin == std::string::npos || at == std::string::npos) ? 0 : begin + 1;
  const std::size_t end = log.find('\n', begin);
  return log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace gpu

#endif
