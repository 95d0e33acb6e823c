// What the counting plugin counted of one kernel's memory requests, per access site and in total,
// under every memory model: read from the plugin's JSON, summed up and written as text.
#ifndef MATMUL_MEMORY_MEMORY_COUNTS_H
#define MATMUL_MEMORY_MEMORY_COUNTS_H

#include <string>
#include <vector>

#include "memory/memory_models.h"
#include "memory/request_counts.h"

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

// Reads the plugin's JSON text.
bool parseCounts(const std::string& text, KernelCounts* out, std::string* error);

// One kind of access (a space, loads or stores) summed over its sites under one model.
struct KindTotals {
  long long requests = 0;
  long long cost = 0;    // sectors (segments) for global memory, wavefronts for shared
  long long fewest = 0;  // global: the sectors the bytes could fit in
  double perRequest() const { return requests > 0 ? double(cost) / double(requests) : 0; }
  double fewestPerRequest() const { return requests > 0 ? double(fewest) / double(requests) : 0; }
};

// The figures of a kernel's counts under one model.
struct MemorySummary {
  const MemoryModel* model = nullptr;
  KindTotals globalLoads, globalStores, sharedLoads, sharedStores;
  Ratio globalWordsLoaded, globalWordsStored, sharedWordsLoaded, sharedWordsStored;
  std::vector<const SiteCount*> worstFirst;  // the sites, the furthest from their best first
};

MemorySummary summarise(const KernelCounts& counts, const MemoryModel& model);

// How far a site's requests are from the best they could be: sectors over the fewest, or
// wavefronts per request (1 at best).
double excessOf(const SiteCount& site, const MemoryModel& model);

// The counts as kernel-check prints them under one model: the sites, the worst first, then the
// totals; the model's words per multiply-add beside them where given (negative: none).
std::string countsText(const KernelCounts& counts, const MemoryModel& model,
                       double modelGlobalWords, double modelSharedWords);

}  // namespace memory

#endif
