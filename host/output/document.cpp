/*
 * Builds one JSON tree from an analysed run; the two CSV writers build the same tree and read it
 * back by key, so renaming a key here changes or breaks their columns. runDocument converts the
 * measurements first, then the run's facts, and last adds the sections that depend on how the run
 * was made. The helpers below it return or fill one object apiece and keep no state between calls.
 * A figure that does not exist mostly becomes null under its usual key, so that a reader can tell
 * it from a real zero.
 */
#include "host/output/document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/explore/space.h"
#include "host/run/cache_flush.h"
#include "host/thresholds.h"

namespace {

// Fills the kernel field of a measurement that was not taken on the GPU and so has no registry row
// to name a kernel.
const char kCpuKernel[] = "host product";

// A probe's figures under its name: its samples in the rate's unit, the kernel, its blocks, the
// device memory it used and its work per launch.
void probeFields(json* c, const std::string& name, const char* unit, const char* work,
                 const ProbeResult& p) {
  (*c)[name + "_" + unit + "_samples"] = p.rates;
  (*c)[name + "_kernel"] = p.kernel;
  (*c)[name + "_blocks"] = p.blocks;
  (*c)[name + "_buffer_bytes"] = p.bufferBytes;
  (*c)[name + "_" + work + "_per_launch"] = p.work;
  (*c)[name + "_clock_mhz_samples"] = p.clockMhz.empty() ? json() : json(p.clockMhz);
}

// A theoretical rate or clock of zero or less counts as unknown and becomes null, while the three
// best rates are written as they are.
json ceilingsObject(const Ceilings& c) {
  json o = {{"repeats", c.repeats},
            {"integer_gops", c.integer.best},
            {"global_gbps", c.global.best},
            {"shared_gbps", c.shared.best},
            {"theoretical_integer_gops",
             c.theoreticalIntegerGops > 0 ? json(c.theoreticalIntegerGops) : json()},
            // Where the device's clock is read: the integer probe's, and the peak at it.
            {"integer_clock_mhz", c.integerClockMhz > 0 ? json(c.integerClockMhz) : json()},
            {"theoretical_integer_gops_at_clock",
             c.theoreticalAtClockGops > 0 ? json(c.theoreticalAtClockGops) : json()}};
  // The string arguments become parts of the keys: "global", "gbps" and "bytes" give
  // global_gbps_samples and global_bytes_per_launch beside fixed endings such as global_kernel.
  // Changing one here renames the fields in the JSON and the CSV.
  probeFields(&o, "integer", "gops", "ops", c.integer);
  probeFields(&o, "global", "gbps", "bytes", c.global);
  probeFields(&o, "shared", "gbps", "bytes", c.shared);
  json levels = json::array();
  // A level that was not measured still gets its entry, with null bounds and rate, so that its
  // note has a place. Its points are written either way.
  for (const MemoryLevel& l : c.levels) {
    levels.push_back({{"name", l.name},
                      {"measured", l.measured},
                      {"from_bytes", l.measured ? json(l.fromBytes) : json()},
                      {"to_bytes", l.measured ? json(l.toBytes) : json()},
                      {"gbps", l.measured ? json(l.gbps) : json()},
                      {"samples", l.points},
                      {"note", l.note.empty() ? json() : json(l.note)}});
  }
  o["levels"] = levels;
  o["shared_is_cache"] = c.sharedIsCache;
  json sweep = json::array();
  // The CSV gives the members of ceilings a column each but passes over a filled list of objects,
  // so these points and the levels above are found in the JSON alone.
  for (const SweepPoint& p : c.sweep) sweep.push_back({{"bytes", p.bytes}, {"gbps", p.gbps}});
  o["sweep"] = sweep;
  return o;
}

// A figure the runtime reports, or null where it reports none (-1).
template <typename T>
json reported(T value) {
  // Zero is a real figure and stays 0; -1 becomes null. T has to be signed, because an unsigned
  // value would pass this test whatever it held and a -1 would come out as a huge number.
  return value >= 0 ? json(value) : json();
}

// Each figure is tested by itself, so a runtime that reports registers but no occupancy gives a
// number for the one and null for the other.
json resourcesObject(const gpu::KernelResources& r) {
  return {{"registers", reported(r.registers)},
          {"shared_bytes", reported(r.sharedBytes)},
          {"local_bytes", reported(r.localBytes)},
          {"max_threads_per_block", reported(r.maxThreadsPerBlock)},
          {"preferred_multiple", reported(r.preferredMultiple)},
          {"blocks_per_unit", reported(r.blocksPerUnit)},
          {"occupancy", reported(r.occupancy)}};
}

// The traffic model, the roofline and the resources of a measurement of a run with ceilings:
// null objects for the host product.
void putStanding(json* m, const MeasurementFigures& f) {
  const std::optional<Standing>& s = f.standing;
  const Measurement& mt = *f.measurement;
  // The three keys are written even without a standing, because the CSV takes its columns from the
  // first measurement's keys. If that one holds null here, the member names come from the first
  // later measurement that has an object.
  if (!s) {
    (*m)["model"] = nullptr;
    (*m)["roofline"] = nullptr;
    (*m)["resources"] = nullptr;
    return;
  }
  const Roofline& r = s->roofline;
  (*m)["model"] = {{"global_words_per_mad", s->traffic.globalWordsPerMad},
                   {"shared_words_per_mad", s->traffic.sharedWordsPerMad},
                   {"global_ops_per_byte", opsPerByte(s->traffic.globalWordsPerMad)},
                   {"shared_ops_per_byte", opsPerByte(s->traffic.sharedWordsPerMad)}};
  json roofs = json::array();
  // A roof without a positive bandwidth gets null for gbps but keeps its height in gops.
  for (const Roof& roof : r.roofs) {
    roofs.push_back({{"name", roof.name},
                     {"gbps", roof.gbps > 0 ? json(roof.gbps) : json()},
                     {"gops", roof.gops}});
  }
  // The comparisons need the kernel's own rate. Without it they are null, and the conditionals
  // below also keep the empty optional from being dereferenced; the roofs and the attainable rate
  // are still written. With a kernel rate of 300 under a binding roof of 400, fraction is 0.75.
  // The data sheet's share needs a positive data sheet rate as well, since that is its divisor.
  const bool rated = s->kernelGops.has_value();
  (*m)["roofline"] = {
      {"words_per_mad", r.wordsPerMad},
      {"words_from", r.counted ? "counts" : "model"},
      {"ops_per_byte", r.opsPerByte},
      {"roofs", roofs},
      {"integer_gops", r.integerGops},
      {"attainable_gops", r.attainableGops},
      {"binding", rated ? json(s->binding.name) : json()},
      {"binding_gops", rated ? json(s->binding.gops) : json()},
      {"fraction", rated ? json(*s->kernelGops / s->binding.gops) : json()},
      {"integer_peak_fraction", rated ? json(*s->kernelGops / r.integerGops) : json()},
      {"data_sheet_fraction",
       rated && r.dataSheetGops > 0 ? json(*s->kernelGops / r.dataSheetGops) : json()},
      {"above_roof", rated ? json(s->aboveRoof) : json()},
      {"compulsory_ops_per_byte", r.compulsoryOpsPerByte},
      {"memory_bound_gops", r.memoryBoundGops > 0 ? json(r.memoryBoundGops) : json()}};
  (*m)["resources"] = mt.resources ? resourcesObject(*mt.resources) : json();
}

// The memory requests of a measurement of a run with --memory-counts, under today's NVIDIA
// model: null for the host product and for a kernel that could not be counted.
json memoryObject(const MeasurementFigures& f) {
  if (!f.memory) return nullptr;
  const memory::MemorySummary& s = *f.memory;
  // Relies on a rule kept by whoever fills the figures: when f.memory is set, the measurement's
  // counts are present too, so they are dereferenced without a test of their own.
  const memory::KernelCounts& counts = *f.measurement->memoryCounts;
  // The model's position in kModels is also its index in every site's byModel, so s.model must
  // point into that array and both must keep the same order. A pointer to the third model gives m
  // = 2.
  const std::size_t m = static_cast<std::size_t>(s.model - memory::kModels);
  json sites = json::array();
  for (const memory::SiteCount* site : s.worstFirst) {
    const memory::RequestCost& c = site->byModel[m];
    // A site without requests is divided by 1 instead of 0, which leaves its cost as counted. The
    // double keeps the fraction: 12 sectors over 8 requests give 1.5, where whole numbers would
    // give 1.
    const double requests = c.requests > 0 ? double(c.requests) : 1;
    // Global and shared sites have the same keys. A global site fills the two sector ratios and
    // leaves wavefronts null, and a shared site does the reverse. The order of worstFirst is kept.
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
  // Totals without requests become null here, unlike a single site, so a kernel that never stores
  // to shared memory shows no ratio for it rather than 0.
  const auto perRequest = [](const memory::KindTotals& t) {
    return t.requests > 0 ? json(t.perRequest()) : json();
  };
  return {{"model", s.model->name},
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
          {"sites", sites}};
}

// With --gpu-view: a measurement's kernel per architecture, and its estimate.
json gpuObject(const MeasurementFigures& f) {
  // Starts as an object so that a measurement without views gives {} and not null; null is what
  // the caller writes for the host product and for skipped algorithms.
  json out = json::object();
  for (const MeasurementFigures::Gpu& g : f.gpu) {
    const gpuview::ArchView& v = *g.view;
    const gpuview::Mix& mix = v.mix;
    const gpuview::Estimate& e = g.estimate;
    // The architecture's name is the key, so a second view with the same name would replace the
    // first. The mix holds plain totals and then the same kinds of instruction per multiply-add.
    // The estimate's pipe is null when the mix has no multiply-adds, though its other figures are
    // still written.
    out[v.arch->name] = {{"registers", v.resources.registers},
                         {"spill_stores", v.resources.spillStores},
                         {"spill_loads", v.resources.spillLoads},
                         {"stack", v.resources.stack},
                         {"shared_bytes", v.resources.sharedBytes},
                         {"barriers", v.resources.barriers},
                         {"threads_per_block", gpuview::kThreadsPerBlock},
                         {"blocks_per_sm", v.occupancy.blocks},
                         {"occupancy", v.occupancy.fraction},
                         {"binding", v.occupancy.binding},
                         {"mix",
                          {{"hot_loops", mix.hotLoops},
                           {"multiply_adds", mix.multiplyAdds},
                           {"instructions", mix.instructions},
                           {"per_multiply_add",
                            {{"instructions", mix.per(mix.instructions)},
                             {"shared_loads", mix.per(mix.sharedLoads)},
                             {"shared_stores", mix.per(mix.sharedStores)},
                             {"global_loads", mix.per(mix.globalLoads)},
                             {"global_stores", mix.per(mix.globalStores)},
                             {"barriers", mix.per(mix.barriers)},
                             {"other_imads", mix.per(mix.otherImads)},
                             {"wide_imads", mix.per(mix.wideImads)},
                             {"others", mix.per(mix.others)}}}}},
                         {"estimate",
                          {{"pipe", mix.multiplyAdds > 0 ? json(e.pipe) : json()},
                           {"clocks_per_warp_multiply_add",
                            {{"issue", e.issue},
                             {"multiply_add", e.multiplyAdd},
                             {"shared_memory", e.shared},
                             {"l1", e.l1}}},
                           {"multiply_adds_per_clock", e.madsPerClock},
                           {"share_of_peak", e.shareOfPeak},
                           {"memory_costs", e.counted ? "counted" : "fewest"}}}};
  }
  return out;
}

// With --gpu-view: the architectures' limits and rates as the view used them, with their sources.
json gpuViewObject(const std::vector<const gpuview::ArchRow*>& archs) {
  json rows = json::array();
  for (const gpuview::ArchRow* a : archs) {
    // The name matches the key in each measurement's gpu object, which is how a reader joins an
    // estimate to the limits and rates behind it. Limits and rates carry separate sources.
    rows.push_back({{"name", a->name},
                    {"threads_per_sm", a->threads},
                    {"blocks_per_sm", a->blocks},
                    {"registers_per_sm", a->registers},
                    {"register_unit", a->registerUnit},
                    {"shared_bytes_per_sm", a->sharedBytes},
                    {"shared_reserved_per_block", a->sharedReserved},
                    {"limits_source", a->limitsSource},
                    {"issue_per_clock", a->issue},
                    {"multiply_adds_per_clock", a->multiplyAdds},
                    {"shared_wavefronts_per_clock", a->sharedWavefronts},
                    {"l1_sectors_per_clock", a->l1Sectors},
                    {"rates_source", a->ratesSource}});
  }
  return {{"archs", rows},
          {"compiler", "NVRTC"},
          {"threads_per_block", gpuview::kThreadsPerBlock},
          {"hot_loops", gpuview::kHotLoopsRule},
          {"note", gpuview::kEstimateNote}};
}

json runObject(const RunFacts& facts) {
  // Started as objects, these three come out as {} when there are no pairs, where a default json
  // would be null. Should a name occur twice, the later value stays.
  json environment = json::object();
  for (const auto& [name, value] : facts.environment) environment[name] = value;
  json scheduler = json::object();
  for (const auto& [name, value] : facts.scheduler) scheduler[name] = value;
  json labels = json::object();
  for (const auto& [name, value] : facts.labels) labels[name] = value;
  json run = {
      {"program", "matmul-bench"},
      {"schema_version", kSchemaVersion},
      {"version", facts.version},
      {"revision", facts.revision},
      {"backend", facts.device.backend},
      {"device", facts.device.name},
      {"vendor", facts.device.vendor},
      {"driver_version", facts.device.driver},
      {"driver_cuda_version", facts.device.driverCudaVersion},
      {"runtime_version", facts.device.runtimeVersion},
      {"platform", facts.device.platform},
      {"compute_units", facts.device.computeUnits},
      {"clock_mhz", facts.device.clockMHz},
      {"memory_bytes", facts.device.memoryBytes},
      {"largest_allocation_bytes", facts.device.largestAllocationBytes},
      {"cache_bytes", facts.device.cacheBytes},
      {"host_name", facts.hostName},
      {"device_uuid", facts.device.uuid.empty() ? json() : json(facts.device.uuid)},
      {"pci_address", facts.device.pciAddress.empty() ? json() : json(facts.device.pciAddress)},
      {"n", facts.n},
      {"seed", facts.seed},
      {"repeat", facts.repeat},
      {"date", facts.date},
      {"command_line", facts.commandLine},
      {"host_cpu", facts.hostCpu},
      {"os", facts.os},
      {"kernel_release", facts.kernelRelease},
      {"compiler", facts.compiler},
      {"backends_built", facts.backends},
      {"environment", environment},
      {"scheduler", scheduler},
      {"labels", labels},
      {"warnings", facts.warnings},
      {"thresholds", {{"noisy_spread", kNoisySpread}}},
      {"verified_against", facts.verifiedAgainst.empty() ? json() : json(facts.verifiedAgainst)}};
  // Left out altogether, not set to null, when no ceilings were taken. That is harmless for the
  // run, which is a single object: the CSV then simply has no run_ceilings columns.
  if (facts.ceilings) run["ceilings"] = ceilingsObject(*facts.ceilings);
  return run;
}

// A figure, or null where the measurement has none.
json figure(bool present, double value) { return present ? json(value) : json(); }

// The statistics of a kind of time under a prefix: median, min, max, mean, stddev.
void putStatistics(json* m, const std::string& prefix, const TimeFigures& t) {
  (*m)[prefix + "_median"] = figure(t.taken, t.ms.median);
  (*m)[prefix + "_min"] = figure(t.taken, t.ms.min);
  (*m)[prefix + "_max"] = figure(t.taken, t.ms.max);
  (*m)[prefix + "_mean"] = figure(t.taken, t.ms.mean);
  (*m)[prefix + "_stddev"] = figure(t.taken, t.ms.stddev);
}

// The rates of the slowest and the fastest sample of a kind of time.
void putRates(json* m, const std::string& prefix, const TimeFigures& t) {
  (*m)[prefix + "_min"] = figure(t.taken, t.sampleGops.min);
  (*m)[prefix + "_max"] = figure(t.taken, t.sampleGops.max);
}

// A point of an explored space as its measurement and the run's list give it: its scheme, shape,
// the registry member it equals, and what its kernel took to build.
json pointObject(const explore::Point& p) {
  // Used both for the run's list of points and for a measurement's own point, so it holds what is
  // true of the point in either place. A chunk of zero or less becomes null. A point that is not
  // excluded writes its compile time even when it is 0; an excluded one writes it only when it is
  // above 0.
  return {{"scheme", p.scheme->name},
          {"r", p.rowBands},
          {"s", p.columnGroups},
          {"chunk", p.chunk > 0 ? json(p.chunk) : json()},
          {"member", p.member.empty() ? json() : json(p.member)},
          {"kernel", p.kernel.name},
          {"compile_ms", p.excluded.empty() || p.compileMs > 0 ? json(p.compileMs) : json()},
          {"excluded", p.excluded.empty() ? json() : json(p.excluded)}};
}

// All measurements of a run must get the same keys, because the CSV reads its column names from
// the first one and a key that appears only later would be lost. So both branches below write the
// same eight fields, and the optional sections hang on switches of the whole run, never on this
// measurement alone.
json measurementObject(const RunFacts& facts, const MeasurementFigures& f, bool memoryCounted,
                       bool gpuViewed) {
  const Measurement& mt = *f.measurement;
  const Samples& s = mt.samples;
  json m = {{"slot", mt.slot == kNoSlot ? json() : json(mt.slot)},
            {"label", mt.pageLabel()},
            {"n", facts.n},
            {"end_to_end_ms", s.endToEnd}};
  // The bare key holds the array of samples and the suffixed ones hold single numbers, as in
  // end_to_end_ms and end_to_end_ms_median. The CSV of samples counts its rows by the length of
  // the bare array.
  putStatistics(&m, "end_to_end_ms", f.endToEnd);
  m["gops_end_to_end"] = figure(mt.measured(), f.endToEnd.gops);
  putRates(&m, "gops_end_to_end", f.endToEnd);
  // The registry row is read only behind this test, here and for the point further down.
  if (mt.onGpu()) {
    const kernels::KernelInfo& k = *mt.row->kernel;
    // There may be no grid for this n. The field is then null, and the CSV leaves both grid_x and
    // grid_y empty.
    const std::optional<gpu::Dim3> grid = gridFor(*mt.row, facts.n);
    m["algorithm"] = mt.row->number;
    m["kernel"] = k.name;
    // Two numbers in braces become a JSON array, which the CSV splits by position into region_rows
    // and region_cols, so their order matters.
    m["region"] = {k.regionRows, k.regionCols};
    m["grid"] = grid ? json{grid->x, grid->y, grid->z} : json();
    m["block"] = {kernels::kBlockSide, kernels::kBlockSide, 1};
    m["shared_bytes"] = k.sharedBytes;
    // Eight characters are just enough for the hash, six hex digits and the closing zero. Leading
    // zeros are kept, so a colour of 255 becomes #0000ff.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", mt.row->colour);
    m["colour"] = colour;  // its bar's, from its registry row
    // Anything that is neither Core nor Ladder is called "point", so a new kind of set would get
    // that name until it has a case here.
    m["set"] = mt.row->set == kernels::Set::Core     ? "core"
               : mt.row->set == kernels::Set::Ladder ? "ladder"
                                                     : "point";
  } else {
    m["algorithm"] = nullptr;
    m["kernel"] = kCpuKernel;
    m["region"] = nullptr;
    m["grid"] = nullptr;
    m["block"] = nullptr;
    m["shared_bytes"] = nullptr;
    m["colour"] = nullptr;
    m["set"] = nullptr;
  }
  m["cpu_ms"] = s.cpu;
  // With no clock readings the field is null, and the CSV of samples, which looks for an element
  // per row, writes an empty cell.
  m["sample_clock_mhz"] = s.clockMhz.empty() ? json() : json(s.clockMhz);
  m["throttled_samples"] = s.throttled;
  m["kernel_ms"] = s.kernel;
  putStatistics(&m, "kernel_ms", f.kernel);
  m["gops_kernel"] = figure(f.kernel.taken, f.kernel.gops);
  putRates(&m, "gops_kernel", f.kernel);
  m["verdict"] = f.verdict ? json(f.verdict) : json(nullptr);
  // This field and the next exclude each other: a measured algorithm has a stop reason and a null
  // here, a skipped one has its reason here and no stop reason.
  m["skipped"] = mt.measured() ? json(nullptr) : json(mt.skipped);
  m["stop_reason"] = mt.measured() ? json(stopReasonName(mt.stopReason)) : json(nullptr);
  // The same test puts the ceilings into the run object, so a document with roofline fields also
  // holds the rates they were drawn from.
  if (facts.ceilings) putStanding(&m, f);
  if (memoryCounted) m["memory"] = memoryObject(f);
  if (gpuViewed) m["gpu"] = mt.onGpu() && mt.measured() ? gpuObject(f) : json();
  // With --explore: a point's facts; null for the rest, so that every measurement has the field.
  if (facts.space != nullptr) {
    // The lookup gives null for a registry row that is not a point of the space, and such a
    // measurement is treated like the host product.
    const explore::Point* p = mt.onGpu() ? facts.space->pointOf(mt.row) : nullptr;
    m["point"] = p != nullptr ? pointObject(*p) : json();
    // Added to this copy alone, because it tells how this measurement got its kernel; the run's
    // list of points does not have it.
    if (p != nullptr) m["point"]["from_cache"] = mt.cached;
  }
  // With --cold: whether its samples were taken with the cache flushed (the host product's are
  // not).
  if (facts.cacheFlush != nullptr)
    m["cache"] = mt.onGpu() ? json(mt.cold ? "cold" : "hot") : json();
  return m;
}

}  // namespace

json runDocument(const RunAnalysis& analysis) {
  // An array from the start, so that a run without measurements is written as [] and not as null.
  json measurements = json::array();
  for (const MeasurementFigures& f : analysis.measurements) {
    measurements.push_back(measurementObject(*analysis.facts, f, analysis.memoryCounted,
                                             !analysis.record->gpuArchs.empty()));
  }
  json run = runObject(*analysis.facts);
  const BenchmarkRecord& record = *analysis.record;
  // A list of lists, which the CSV keeps in one cell with a semicolon between the rounds:
  // [[1,2],[2,1]] becomes "1 2;2 1".
  run["interleave_rounds"] = record.rounds.empty() ? json() : json(record.rounds);
  // The same condition was passed to measurementObject above, so the run's gpu_view and the
  // measurements' gpu fields appear together or not at all.
  if (!record.gpuArchs.empty()) run["gpu_view"] = gpuViewObject(record.gpuArchs);
  if (const explore::Space* space = analysis.facts->space) {
    json points = json::array();
    // Points are listed whether or not they were excluded, so this list can name some that have no
    // measurement.
    for (const explore::Point& p : space->points) points.push_back(pointObject(p));
    json schemes = json::array();
    for (const explore::SchemeRow* s : space->schemes) schemes.push_back(s->name);
    // Each scheme's fastest point, its runner-up and whether their samples tell them apart.
    json winners = json::array();
    // The best measurement has to be there, with a registry row; the runner-up may be missing and
    // is then null. The flag is turned round on the way: apart being false is written as tie being
    // true.
    for (const SchemeWinner& w : analysis.schemeWinners) {
      winners.push_back(
          {{"scheme", w.scheme->name},
           {"kernel", w.best->measurement->row->kernel->name},
           {"runner_up", w.runnerUp ? json(w.runnerUp->measurement->row->kernel->name) : json()},
           {"tie", !w.apart}});
    }
    // Rows and columns are written as their two bounds, not as all the values between: 1 to 4
    // gives [1,4], and "1 4" in the CSV. The points and winners, being lists of objects, get no
    // CSV column once they have an entry.
    run["explore"] = {{"schemes", schemes},
                      {"rows", {space->rows.first, space->rows.last}},
                      {"columns", {space->columns.first, space->columns.last}},
                      {"chunks", space->chunks.empty() ? json() : json(space->chunks)},
                      {"points", points},
                      {"samples_per_point", analysis.facts->pointSamples},
                      {"winners", winners}};
  }
  if (const CacheFlush* flush = analysis.facts->cacheFlush) {
    // The times are copied into doubles for summarise, which is called even when there are none;
    // its median is then replaced by null below.
    const Summary ms = summarise(std::vector<double>(flush->ms.begin(), flush->ms.end()));
    // The CSV does not split this object into columns but writes it into the single cell
    // run_cache_flush as NAME=VALUE pairs.
    run["cache_flush"] = {{"bytes", flush->bytes},
                          {"reported_cache_bytes", flush->reportedCacheBytes},
                          {"note", flush->note.empty() ? json() : json(flush->note)},
                          {"flushes", flush->ms.size()},
                          {"ms_median", flush->ms.empty() ? json() : json(ms.median)},
                          {"ms", flush->ms}};
  }
  // Both CSV writers fetch these two keys with at(), which throws when a key is missing, so both
  // must be there even for an empty run.
  return {{"run", run}, {"measurements", measurements}};
}
