// Counting one kernel's memory requests as a GPU would serve them, for kernel-check --memory and
// the program's --memory-counts alike. Both go through countKernel: kernel-check (built beside
// each program) launches the kernel once, in a child process under Oclgrind with the counting
// plugin (also beside the program), which writes its counts to a temporary file that is read
// back and removed. The child, its command line and its file are this interface's business.
#ifndef MATMUL_MEMORY_COUNTING_H
#define MATMUL_MEMORY_COUNTING_H

#include <string>
#include <vector>

#include "memory/memory_counts.h"

namespace memory {

// The kernel to count, at N = n: a registered kernel by its name, or a kernel of a text of its
// own (sourceText, written to a temporary file for the child; or the file sourcePath), declared
// with its region.
struct CountRequest {
  std::string kernel;
  int n = 0;
  std::string sourceText, sourcePath;
  int regionRows = 0, regionCols = 0;
  std::vector<std::string> options;  // more of kernel-check's options (--seed=, --params=)
};

// The plugin's file name; it is built beside the programs.
inline constexpr const char* kPluginFile = "libmatmul-memory-plugin.so";

// What stands in the way of counting here, as one line; empty when nothing does.
std::string countingProblem();

// Why a count could not be made: one line, in the words of the backend where it refused the
// kernel ("OpenCL error CL_OUT_OF_RESOURCES under Oclgrind"), and whether it was a limit of the
// backend's (resources, a work-group size) rather than a fault.
struct CountFailure {
  std::string why;
  bool backendLimit = false;
};

// The failure a run under Oclgrind ended with, from what it wrote on standard error and its
// exit status.
CountFailure failureOf(const std::string& childErrors, int status);

// Counts the kernel of the request into *out; false and one line in *error when it cannot
// (and, when given, whether a limit of the backend's stopped it in *backendLimit).
bool countKernel(const CountRequest& request, KernelCounts* out, std::string* error,
                 bool* backendLimit = nullptr);

}  // namespace memory

#endif
