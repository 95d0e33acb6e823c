/*
 * Turns the counting plugin's JSON into per-site figures and then into the text shown for one
 * memory model. parseCounts fills a KernelCounts but does not set its n, so the caller must set n
 * to the positive matrix size before summarise or countsText divides by its cube. countsText calls
 * summarise, which adds the sites up by space and direction and ranks them. Each site's costs lie
 * in the order of kModels, and every lookup of a model's cost depends on that shared order.
 */
#include "memory/memory_counts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>

namespace memory {

namespace {

// The index comes from the reference's address, so model must be an element of kModels itself; a
// copy of a row would give a meaningless index.
std::size_t modelIndex(const MemoryModel& model) {
  return static_cast<std::size_t>(&model - kModels);
}

// A format with one conversion ignores b. Text beyond 63 characters is cut off, so longer pieces
// are joined as strings by the callers.
std::string format(const char* fmt, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

std::string ratioText(const Ratio& r) {
  if (r.q == 1) return std::to_string(r.p);
  return std::to_string(r.p) + "/" + std::to_string(r.q) + " (" + format("%.4g", r.value()) + ")";
}

}  // namespace

// Example: 48 bytes are 12 words; with 1 of 2 groups run and n = 4, 12 * 2 / 64 gives 3/8. With no
// matching site the result is 0/1.
Ratio wordsPerMad(const KernelCounts& counts, bool local, bool store) {
  long long bytes = 0;
  for (const SiteCount& s : counts.sites) {
    if (s.local == local && s.store == store) bytes += s.bytes;
  }
  // words * groupsTotal / (groupsRun * N^3), in lowest terms on the way.
  Ratio r{bytes / 4, 1};
  // Cancels crosswise before multiplying, which keeps the products small. The result stays in
  // lowest terms because r starts so and every call passes 1 as p or q.
  auto times = [&r](long long p, long long q) {
    const long long g1 = std::gcd(p, r.q), g2 = std::gcd(r.p, q);
    r.p = (r.p / g2) * (p / g1);
    r.q = (r.q / g1) * (q / g2);
  };
  const long long n = counts.n;
  times(counts.groupsTotal, 1);
  times(1, counts.groupsRun > 0 ? counts.groupsRun : 1);
  for (int i = 0; i < 3; ++i) times(1, n);
  return r;
}

// Under the segment rule the ratio can be below 1, because fewestSectors counts 32-byte sectors:
// 16 adjacent words in one 64-byte segment give 1 / 2. A site with nothing to divide by gets 0 and
// sorts last.
double excessOf(const SiteCount& s, const MemoryModel& model) {
  const RequestCost& c = s.byModel[modelIndex(model)];
  if (s.local) return c.requests > 0 ? double(c.wavefronts) / double(c.requests) : 0;
  return c.fewestSectors > 0 ? double(c.sectors) / double(c.fewestSectors) : 0;
}

// The summary points into counts.sites and at model, so both must outlive it and the sites must
// not be moved meanwhile.
MemorySummary summarise(const KernelCounts& counts, const MemoryModel& model) {
  MemorySummary out;
  out.model = &model;
  const std::size_t m = modelIndex(model);
  for (const SiteCount& s : counts.sites) {
    const RequestCost& c = s.byModel[m];
    KindTotals& t = s.local ? (s.store ? out.sharedStores : out.sharedLoads)
                            : (s.store ? out.globalStores : out.globalLoads);
    t.requests += c.requests;
    t.cost += s.local ? c.wavefronts : c.sectors;
    t.fewest += c.fewestSectors;
    out.worstFirst.push_back(&s);
  }
  // Stable, so sites of equal excess keep the order they have in counts.
  std::stable_sort(out.worstFirst.begin(), out.worstFirst.end(),
                   [&model](const SiteCount* a, const SiteCount* b) {
                     return excessOf(*a, model) > excessOf(*b, model);
                   });
  out.globalWordsLoaded = wordsPerMad(counts, false, false);
  out.globalWordsStored = wordsPerMad(counts, false, true);
  out.sharedWordsLoaded = wordsPerMad(counts, true, false);
  out.sharedWordsStored = wordsPerMad(counts, true, true);
  return out;
}

// Text that does not parse yields a discarded value here, not an exception. Absent scalar fields
// take defaults, but at() throws if "sites" or a model's entry is absent.
bool parseCounts(const std::string& text, KernelCounts* out, std::string* error) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.value("counted", false)) {
    *error = "the plugin counted nothing (did the kernel run?)";
    return false;
  }
  out->kernel = doc.value("kernel", "");
  out->groupsRun = doc.value("groups_run", 0LL);
  out->groupsTotal = doc.value("groups_total", 0LL);
  out->sites.clear();
  for (const nlohmann::json& s : doc.at("sites")) {
    SiteCount site;
    site.file = s.value("file", "");
    site.line = s.value("line", 0);
    site.store = s.value("op", "") == "store";
    site.local = s.value("space", "") == "local";
    site.array = s.value("array", "");
    site.accesses = s.value("accesses", 0LL);
    site.bytes = s.value("bytes", 0LL);
    // Looked up by name and appended in table order, which is what makes modelIndex valid for
    // byModel.
    for (const MemoryModel& m : kModels) {
      const nlohmann::json& c = s.at("models").at(m.name);
      site.byModel.push_back({c.value("requests", 0LL), c.value("sectors", 0LL),
                              c.value("fewest_sectors", 0LL), c.value("bytes_moved", 0LL),
                              c.value("wavefronts", 0LL)});
    }
    out->sites.push_back(site);
  }
  return true;
}

std::string countsText(const KernelCounts& counts, const MemoryModel& model,
                       double modelGlobalWords, double modelSharedWords) {
  const std::size_t m = modelIndex(model);
  const MemorySummary sum = summarise(counts, model);
  const bool segments = model.global == GlobalRule::Segments;
  std::string out = "memory " + counts.kernel + " " + std::to_string(counts.n) + " under " +
                    model.name + ": " + model.title + "; " + std::to_string(counts.groupsRun) +
                    " of " + std::to_string(counts.groupsTotal) + " work-groups counted\n";
  for (const SiteCount* s : sum.worstFirst) {
    const RequestCost& c = s->byModel[m];
    // A divisor of 1 prints zeros for a site without requests.
    const double requests = c.requests > 0 ? double(c.requests) : 1;
    out += "  " + s->file + ":" + std::to_string(s->line) + " " + (s->store ? "store" : "load") +
           (s->store ? " to " : " from ") + (s->array.empty() ? "?" : s->array) + " (" +
           (s->local ? "shared" : "global") + "): " + std::to_string(c.requests) + " requests, ";
    if (s->local) {
      out += format("%.2f wavefronts per request\n", double(c.wavefronts) / requests);
    } else {
      out += format(segments ? "%.2f segments per request (fewest %.2f sectors)"
                             : "%.2f sectors per request (fewest %.2f)",
                    double(c.sectors) / requests, double(c.fewestSectors) / requests) +
             format(", %.0f bytes moved per request\n", double(c.bytesMoved) / requests);
    }
  }
  auto model_of = [](double v) { return v >= 0 ? format(" (model %.10g)", v) : std::string(); };
  out += "  global words per multiply-add: " + ratioText(sum.globalWordsLoaded) + " loaded" +
         model_of(modelGlobalWords) + ", " + ratioText(sum.globalWordsStored) + " stored\n";
  out += "  shared words per multiply-add: " + ratioText(sum.sharedWordsLoaded) + " loaded" +
         model_of(modelSharedWords) + ", " + ratioText(sum.sharedWordsStored) + " stored\n";
  // Copies of the loads, into which the loop adds the stores. Summing before dividing weights by
  // requests: 10 loads costing 20 and 30 stores costing 30 give 1.25, not the mean of 2 and 1.
  KindTotals global = sum.globalLoads, shared = sum.sharedLoads;
  for (auto [total, part] : {std::pair{&global, &sum.globalStores}, {&shared, &sum.sharedStores}}) {
    total->requests += part->requests;
    total->cost += part->cost;
    total->fewest += part->fewest;
  }
  if (global.requests > 0) {
    out += format(segments ? "  global: %.2f segments per request (fewest %.2f sectors)\n"
                           : "  global: %.2f sectors per request (fewest %.2f)\n",
                  global.perRequest(), global.fewestPerRequest());
  }
  if (shared.requests > 0) {
    out += format("  shared: %.2f wavefronts per request\n", shared.perRequest());
  }
  return out;
}

}  // namespace memory
