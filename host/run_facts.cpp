#include <sys/utsname.h>

#include <cstring>
#include <fstream>
#include <string>

#include "host/results.h"

extern char** environ;
extern const char kMatmulRevision[];

#ifndef MATMUL_COMPILER
#define MATMUL_COMPILER "unknown"
#endif

namespace {

// The value of the first "key<separator>value" line of a text file, trimmed of blanks and
// quotes; "" when there is none.
std::string lineValue(const char* path, const std::string& key, char separator) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t at = line.find(separator, key.size());
    if (at == std::string::npos || line.find_first_not_of(" \t", key.size()) != at) continue;
    std::string value = line.substr(at + 1);
    const size_t begin = value.find_first_not_of(" \t\"");
    const size_t end = value.find_last_not_of(" \t\"");
    return begin == std::string::npos ? "" : value.substr(begin, end - begin + 1);
  }
  return "";
}

// Settings of the runtimes that change what is measured.
bool changesResults(const char* variable) {
  for (const char* prefix : {"POCL_", "CUDA_", "OCL_ICD_"}) {
    if (std::strncmp(variable, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

}  // namespace

void describeHost(char** argv, RunFacts* facts) {
  for (char** arg = argv; *arg != nullptr; ++arg) facts->commandLine.push_back(*arg);
  facts->hostCpu = lineValue("/proc/cpuinfo", "model name", ':');
  facts->os = lineValue("/etc/os-release", "PRETTY_NAME", '=');
  utsname names{};
  if (uname(&names) == 0) facts->kernelRelease = std::string(names.sysname) + " " + names.release;
  facts->compiler = MATMUL_COMPILER;
  facts->revision = kMatmulRevision;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || !changesResults(*entry)) continue;
    facts->environment[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
  }
}
