#include "host/ceilings/roofline.h"

#include <algorithm>
#include <cstdio>

#include "host/statistics.h"

Roofline rooflineOf(double wordsPerMad, const Ceilings& ceilings, int n) {
  Roofline r;
  r.wordsPerMad = wordsPerMad;
  r.opsPerByte = opsPerByte(wordsPerMad);
  r.integerGops = ceilings.integer.best;
  r.dataSheetGops = ceilings.theoreticalIntegerGops;
  r.roofs.push_back({"integer", 0, r.integerGops});
  for (const MemoryLevel& l : ceilings.levels) {
    if (l.measured) r.roofs.push_back({l.name, l.gbps, l.gbps * r.opsPerByte});
  }
  // A device with shared memory of its own (a GPU) has the shared probe's roof too; on a CPU
  // runtime shared memory is the caches', measured by the sweep.
  if (!ceilings.sharedIsCache && ceilings.shared.best > 0) {
    r.roofs.push_back({"shared memory", ceilings.shared.best, ceilings.shared.best * r.opsPerByte});
  }
  // The first level's roof: the highest memory roof; the integer peak where it is lower, or
  // where no level was measured.
  r.attainable = r.roofs.front();
  const Roof* first = nullptr;
  for (std::size_t i = 1; i < r.roofs.size(); ++i) {
    if (first == nullptr || r.roofs[i].gops > first->gops) first = &r.roofs[i];
  }
  if (first != nullptr && first->gops < r.attainable.gops) r.attainable = *first;
  r.attainableGops = r.attainable.gops;
  r.compulsoryOpsPerByte = 2.0 * n * n * n / (12.0 * n * n);
  for (const MemoryLevel& l : ceilings.levels) {
    if (l.measured && (l.name == "DRAM" || l.name == "device memory")) {
      r.memoryBoundGops = std::min(r.integerGops, l.gbps * r.compulsoryOpsPerByte);
    }
  }
  return r;
}

namespace {

// The words a kernel asks of the first level per multiply-add: as counted under today's NVIDIA
// model, loads and stores of both spaces, where the run counted them; else its traffic model.
double wordsAsked(const memory::KernelCounts* counts, const Traffic& traffic, bool* counted) {
  *counted = counts != nullptr;
  if (!*counted) return traffic.globalWordsPerMad + traffic.sharedWordsPerMad;
  const memory::KernelCounts& c = *counts;
  double words = 0;
  for (const bool local : {false, true}) {
    for (const bool store : {false, true}) words += memory::wordsPerMad(c, local, store).value();
  }
  return words;
}

}  // namespace

std::optional<Standing> standingOf(const std::optional<Ceilings>& ceilings, int n,
                                   const Measurement& m, const memory::KernelCounts* counts) {
  if (!ceilings || !m.onGpu()) return std::nullopt;
  Standing s;
  s.traffic = trafficOf(*m.row->kernel);
  bool counted = false;
  const double words = wordsAsked(counts, s.traffic, &counted);
  s.roofline = rooflineOf(words, *ceilings, n);
  s.roofline.counted = counted;
  if (m.measured() && !m.samples.kernel.empty()) {
    s.kernelGops = gops(n, median(m.samples.kernel));
    s.slowestGops = gops(n, *std::max_element(m.samples.kernel.begin(), m.samples.kernel.end()));
    s.binding = s.roofline.attainable;
    s.aboveRoof = *s.slowestGops > s.roofline.attainableGops;
  }
  return s;
}

std::vector<std::string> rooflineWarnings(const std::optional<Ceilings>& ceilings, int n,
                                          const BenchmarkRecord& record, const CountsOf& countsOf) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < record.measurements.size(); ++i) {
    const Measurement& m = record.measurements[i];
    const std::optional<Standing> s = standingOf(ceilings, n, m, countsOf(i));
    if (!s || !s->aboveRoof) continue;
    const Roof& top = s->binding;
    char line[400];
    std::snprintf(line, sizeof line,
                  "matmul-bench: warning: %s: even its slowest sample, %.3g GOP/s, stands above "
                  "the rate it can attain (%s, %.3g GOP/s at %.3g operations per byte asked): "
                  "the roofline's model does not hold for it",
                  m.shownLabel().c_str(), *s->slowestGops, top.name.c_str(), top.gops,
                  s->roofline.opsPerByte);
    lines.push_back(line);
  }
  return lines;
}
