// kernel-check --memory: runs one kernel under Oclgrind with the counting plugin, in a child
// process, and reads back what the plugin counted: per access site and in total, under every
// memory model.
#ifndef MATMUL_TOOLS_MEMORY_COUNTS_H
#define MATMUL_TOOLS_MEMORY_COUNTS_H

#include <string>
#include <vector>

#include "tools/memory/memory_models.h"
#include "tools/memory/request_counts.h"

namespace memory {

struct SiteCount {
  std::string file;
  int line = 0;
  bool store = false;
  bool local = false;
  std::string array;
  long long accesses = 0;  // one per thread
  long long bytes = 0;
  std::vector<RequestCost> byModel;  // in the order of kModels
};

struct KernelCounts {
  std::string kernel;
  int n = 0;
  long long groupsRun = 0, groupsTotal = 0;
  std::vector<SiteCount> sites;
};

// A fraction p/q in lowest terms.
struct Ratio {
  long long p = 0, q = 1;
  double value() const { return double(p) / double(q); }
};

// The words (4 bytes) a space moves per multiply-add of the whole product, loads or stores,
// scaled from the work-groups that ran to all of them.
Ratio wordsPerMad(const KernelCounts& counts, bool local, bool store);

// What stands in the way of counting here, as one line; empty when nothing does.
std::string countingUnavailable(const std::string& plugin);

// Runs `oclgrind --quick --plugins PLUGIN CHILD...` with the kernel to count and a file for
// the plugin's counts in its environment, and reads them. On failure gives false and one line.
bool countUnderOclgrind(const std::string& plugin, const std::vector<std::string>& child,
                        const std::string& kernel, int n, KernelCounts* out, std::string* error);

// Reads the plugin's JSON text.
bool parseCounts(const std::string& text, KernelCounts* out, std::string* error);

// The counts as kernel-check prints them under one model: the sites, the worst first, then the
// totals; the model's words per multiply-add beside them where given (negative: none).
std::string countsText(const KernelCounts& counts, const MemoryModel& model,
                       double modelGlobalWords, double modelSharedWords);

}  // namespace memory

#endif
