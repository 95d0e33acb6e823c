/*
 * Counts the kernels' memory requests after the measurements, reduces each count to a summary
 * under the default model, and gives the results as JSON and as a printed table. The calls go in
 * order: afterMeasuring fills counts_, analyse derives summaries_ from it, and writeMeasurement
 * and printDetails read both. One index, the measurement's place in the record, serves all of
 * them. With forView_ set, the counts and summaries are still made, but neither output is written
 * and a failed count does not fail the stage.
 */
#include "host/memory_counts/stage.h"

#include <cstdio>
#include <string>

#include "host/analysis/analysis.h"
#include "host/memory_counts/counting.h"

bool MemoryCountsStage::afterMeasuring(BenchmarkRecord* record) {
  bool ok = true;
  // Gives one entry per measurement, empty where nothing was counted. Without an explored space,
  // null is passed and each kernel is counted from its registered form.
  counts_ =
      countMemory(*record, announce_, explore_ != nullptr ? &explore_->space() : nullptr, &ok);
  return ok || forView_;
}

void MemoryCountsStage::analyse(const RunAnalysis& analysis) {
  // Only the address is kept, so the analysis must outlive the call to printDetails, which reads
  // its labels.
  analysis_ = &analysis;
  // Sized like counts_ and cleared first, so a measurement without counts keeps an empty summary
  // at its own index.
  summaries_.assign(counts_.size(), std::nullopt);
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    if (counts_[i]) summaries_[i] = memory::summarise(*counts_[i], memory::kDefaultModel);
  }
}

const memory::KernelCounts* MemoryCountsStage::countsOf(std::size_t index) const {
  // Null both for an index past the end, as before any counting, and for a measurement that has no
  // counts.
  return index < counts_.size() && counts_[index] ? &*counts_[index] : nullptr;
}

const memory::MemorySummary* MemoryCountsStage::summaryOf(std::size_t index) const {
  return index < summaries_.size() && summaries_[index] ? &*summaries_[index] : nullptr;
}

namespace {

json perRequest(const memory::KindTotals& t) {
  // A kind without requests has no ratio, so it becomes JSON null rather than a division by zero.
  return t.requests > 0 ? json(t.perRequest()) : json();
}

json sitesObject(const memory::MemorySummary& s) {
  // The model's position in kModels, by pointer difference, is also its index in each site's
  // byModel; s.model must therefore point into that array.
  const std::size_t m = static_cast<std::size_t>(s.model - memory::kModels);
  json sites = json::array();
  for (const memory::SiteCount* site : s.worstFirst) {
    const memory::RequestCost& c = site->byModel[m];
    // A double, so that 6 sectors over 4 requests give 1.5 and not 1; a site without requests
    // divides by 1 instead of 0.
    const double requests = c.requests > 0 ? double(c.requests) : 1;
    // Sectors are given for global sites and wavefronts for shared ones; the measure that does not
    // apply is null, not 0.
    sites.push_back(
        {{"file", site->file},
         {"line", site->line},
         {"op", site->store ? "store" : "load"},
         {"space", site->local ? "shared" : "global"},
         {"array", site->array},
         {"requests", c.requests},
         {"sectors_per_request", site->local ? json() : json(c.sectors / requests)},
         {"fewest_sectors_per_request", site->local ? json() : json(c.fewestSectors / requests)},
         {"wavefronts_per_request", site->local ? json(c.wavefronts / requests) : json()}});
  }
  return sites;
}

}  // namespace

// The memory requests of a measurement under today's NVIDIA model: null for the host product
// and for a kernel that could not be counted.
void MemoryCountsStage::writeMeasurement(std::size_t index, json* m) const {
  // Leaves the measurement without a "memory" key, unlike the explicit null written below for one
  // that has no summary.
  if (forView_) return;
  const memory::MemorySummary* summary = summaryOf(index);
  if (summary == nullptr) {
    (*m)["memory"] = nullptr;
    return;
  }
  const memory::MemorySummary& s = *summary;
  // The dereference relies on analyse, which makes a summary only where counts exist at the same
  // index.
  const memory::KernelCounts& counts = *countsOf(index);
  (*m)["memory"] = {{"model", s.model->name},
                    {"simulator", "oclgrind"},
                    {"n", counts.n},
                    {"work_groups_counted", counts.groupsRun},
                    {"work_groups", counts.groupsTotal},
                    {"global_load_sectors_per_request", perRequest(s.globalLoads)},
                    {"global_load_fewest_sectors_per_request",
                     s.globalLoads.requests > 0 ? json(s.globalLoads.fewestPerRequest()) : json()},
                    {"global_store_sectors_per_request", perRequest(s.globalStores)},
                    {"shared_load_wavefronts_per_request", perRequest(s.sharedLoads)},
                    {"shared_store_wavefronts_per_request", perRequest(s.sharedStores)},
                    {"global_words_loaded_per_mad", s.globalWordsLoaded.value()},
                    {"global_words_stored_per_mad", s.globalWordsStored.value()},
                    {"shared_words_loaded_per_mad", s.sharedWordsLoaded.value()},
                    {"shared_words_stored_per_mad", s.sharedWordsStored.value()},
                    {"sites", sitesObject(s)}};
}

namespace {

// "2.00", or "-" for a kind that made no request.
std::string perRequestText(const memory::KindTotals& t) {
  if (t.requests == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", t.perRequest());
  return text;
}

std::string worstSiteText(const memory::MemorySummary& s) {
  if (s.worstFirst.empty()) return "-";
  // The list is ordered worst first, so its front is the site to name, in the form "file:12 load
  // from array".
  const memory::SiteCount& w = *s.worstFirst.front();
  return w.file + ":" + std::to_string(w.line) + " " + (w.store ? "store to " : "load from ") +
         w.array;
}

}  // namespace

// A line per counted kernel under today's NVIDIA model, and its worst site, after the table.
void MemoryCountsStage::printDetails() const {
  if (forView_) return;
  std::printf(
      "\nmemory requests (%s; counted under Oclgrind at each kernel's smallest N, first "
      "and last work-groups):\n",
      memory::kDefaultModel.title);
  std::printf("%-34s %5s %18s %12s %16s %16s  %s\n", "algorithm", "N", "global ld sectors",
              "global st", "shared ld wavefr", "shared st wavefr", "worst site");
  // The same i indexes the summaries, the counts and the analysis's measurements, so all three
  // must keep the record's order. Before analyse has run, summaries_ is empty and analysis_ is not
  // touched.
  for (std::size_t i = 0; i < summaries_.size(); ++i) {
    const memory::MemorySummary* s = summaryOf(i);
    if (s == nullptr) continue;
    // Stays "-" when the kernel made no global loads; otherwise it becomes text such as "2.00
    // (fewest 1.00)", which just fills the column's 18 characters.
    char globalLoads[32] = "-";
    if (s->globalLoads.requests > 0) {
      std::snprintf(globalLoads, sizeof globalLoads, "%.2f (fewest %.2f)",
                    s->globalLoads.perRequest(), s->globalLoads.fewestPerRequest());
    }
    // The widths repeat those of the heading above, so a column changed in one must be changed in
    // the other.
    std::printf("%-34s %5d %18s %12s %16s %16s  %s\n",
                analysis_->measurements[i].measurement->shownLabel().c_str(), countsOf(i)->n,
                globalLoads, perRequestText(s->globalStores).c_str(),
                perRequestText(s->sharedLoads).c_str(), perRequestText(s->sharedStores).c_str(),
                worstSiteText(*s).c_str());
  }
}
