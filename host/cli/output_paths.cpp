#include "host/cli/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/output/page_files.h"
#include "host/text.h"

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Why path cannot take an output file, or "" when it can.
std::string outputProblem(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    // A device or a pipe is written to directly.
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      return access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
    }
    // A file is replaced whole, so it must be a plain file, not a link whose replacement would
    // surprise.
    if (!S_ISREG(st.st_mode)) return "it exists and is not a regular file";
  }
  const std::string folder = folderOf(path);
  if (stat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
  return "";
}

// The file a path names, for comparing two outputs: its folder resolved, then its own name.
std::string fileOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(folderOf(path).c_str(), resolved) == nullptr) return path;
  return std::string(resolved) + "/" + name;
}

using Taken = std::vector<std::pair<std::string, std::string>>;  // file, what writes it

// The page and its bars, where the run writes them: checked first unless the run is the default
// one, which finds out at its end, and not on a terminal.
bool checkPageFiles(const Options& options, Taken* taken) {
  const bool page = !options.listDevices && !options.ceilingsOnly;
  const bool checkPage = page && (!options.given.empty() || isatty(STDERR_FILENO));
  for (const std::string& name : pageFiles()) {
    const char* what = name == kPageName ? "the results page" : "a bar image";
    if (page) taken->push_back({fileOf(name), what});
    const std::string problem = checkPage ? outputProblem(name) : "";
    if (!problem.empty()) {
      std::fprintf(stderr, "matmul-bench: cannot write %s %s: %s\n", what, name.c_str(),
                   problem.c_str());
      return false;
    }
  }
  return true;
}

// A data file's path: its own, and writable ("-" for standard output always is).
bool checkDataFile(const char* option, const std::string& path, Taken* taken) {
  const std::string shown = printable(path.c_str());
  const std::string file = path == "-" ? "-" : fileOf(path);
  for (const auto& [other, owner] : *taken) {
    if (other == file) {
      std::fprintf(stderr, "matmul-bench: %s %s is the file of %s too; give each its own\n", option,
                   shown.c_str(), owner.c_str());
      return false;
    }
  }
  const std::string problem = path == "-" ? "" : outputProblem(path);
  if (!problem.empty()) {
    std::fprintf(stderr, "matmul-bench: cannot write %s %s: %s\n", option, shown.c_str(),
                 problem.c_str());
    return false;
  }
  taken->push_back({file, option});
  return true;
}

}  // namespace

bool checkOutputPaths(const Options& options) {
  Taken taken;
  if (!checkPageFiles(options, &taken)) return false;
  for (int f = 0; f < kFormatCount; ++f) {
    const std::string& path = options.dataPaths[f];
    if (!path.empty() && !checkDataFile(kDataFormats[f].option, path, &taken)) return false;
  }
  return true;
}
