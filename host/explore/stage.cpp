/*
 * Builds the space of points asked for, gets their kernels compiled or searched, and hands the
 * rows of those that can run to the measurement. Afterwards it ranks the measured points and
 * reports them as JSON, as details and on standard error. The rows handed out are members of the
 * points in space_, and space_ is also how a measurement's row is traced back to its point, so
 * space_ must stay as it is once beforeMeasuring has run. analyse fills ranking_ and winners_ and
 * keeps the analysis, so it has to come before the writers and printers that read them.
 */
#include "host/explore/stage.h"

#include <algorithm>
#include <cstdio>

#include "device/select.h"
#include "host/analysis/analysis.h"
#include "host/explore/tuned.h"

namespace explore {

// settings_ is a reference member, so the caller's settings must outlive the stage; the request is
// moved in and owned.
ExploreStage::ExploreStage(Request request, int n, const BenchmarkSettings& settings, bool quiet)
    : request_(std::move(request)), n_(n), settings_(settings), quiet_(quiet) {}

// Returns false only when no point at all can run. A point that drops out merely costs its own
// place in the plan.
bool ExploreStage::beforeMeasuring(StageSetup* setup) {
  const Request& r = request_;
  space_ = spaceOf(r.schemes, r.rows, r.columns, r.chunks, n_, gpu::openedDevice(), r.prelude);
  // The cache is made from the finished space, so this follows spaceOf. The setup then gets a
  // pointer to this member, which ties the setup's use of it to the stage's lifetime.
  space_.cache = cacheFor(r.cachePath, space_, gpu::openedDevice(), settings_);
  setup->resources.pointCache = &space_.cache;
  // With a budget, searchSpace decides which points get tried; without one, every point still in
  // is compiled. Either way the outcome is left in the points themselves, which the loop below
  // sorts out.
  if (r.budgetSeconds > 0) {
    space_.cache.searched = true;
    search_ = searchSpace(&space_, r.budgetSeconds, gpu::backend(), settings_, setup->resources);
    sayOfSearch();
  } else {
    compilePoints(&space_, gpu::backend(), settings_.progress, settings_.logLines);
  }
  std::size_t added = 0;
  int restricted = 0;
  for (const Point& p : space_.points) {
    // Untried and restricted points carry an excluded text too, so both flags are tested before
    // it. Otherwise a large space would print a line for each of them, where the search's summary
    // and the count below say it once.
    if (p.untried) continue;
    if (p.restricted) {
      ++restricted;
    } else if (!p.excluded.empty()) {
      std::fprintf(stderr, "matmul-bench: %s: left out: %s\n", p.row.pageLabel, p.excluded.c_str());
    } else {
      // The plan holds the address of the row inside the deque's element, not a copy.
      setup->points.push_back(&p.row);
      ++added;
    }
  }
  if (restricted > 0 && !quiet_) {
    std::fprintf(stderr,
                 "matmul-bench: --explore: %d tile%s left out by the restrictions (no region of "
                 "whole tiles, or more private words than the device's registers hold); "
                 "--details lists each\n",
                 restricted, restricted == 1 ? "" : "s");
  }
  // Quiet silences the summaries, but not the reason of a point left out nor this message that
  // nothing can run.
  if (added > 0) return true;
  std::fprintf(stderr, "matmul-bench: --explore: no point of %s at N = %d can run\n",
               namesOf(space_.schemes).c_str(), n_);
  return false;
}

// The fastest vector-tile point, kept as the device's tuned point for ladder step 8.
bool ExploreStage::afterMeasuring(BenchmarkRecord* record) {
  // The result is dropped on purpose of the return value: a tuned line that could not be appended
  // does not fail a run whose measurements are done.
  keepTunedPoint(space_.cache, gpu::openedDevice(), space_, *record);
  return true;
}

// What the search tried of the space, in how long, and its fastest point.
void ExploreStage::sayOfSearch() const {
  if (quiet_) return;
  const SearchOutcome& o = search_;
  // This leaves the line open; one of the two branches below ends it, with the fastest point or
  // with a bare newline when the search found none.
  std::fprintf(stderr,
               "matmul-bench: --explore-budget: tried %d of the %d points of %s that can run in "
               "%.0f s (%d from %s)%s",
               o.tried, o.candidates, namesOf(space_.schemes).c_str(), o.seconds, o.fromCache,
               space_.cache.path.c_str(),
               o.tried == o.candidates ? ": the whole space" : "; the rest untried");
  if (o.best != nullptr) {
    std::fprintf(stderr, "; the fastest: %s, %.3f GOP/s, found after %d points (%.0f s)\n",
                 o.best->row.pageLabel, o.bestGops, o.bestAfterTried, o.bestAfterSeconds);
  } else {
    std::fprintf(stderr, "\n");
  }
}

namespace {

// Counts the samples behind the rate that is shown: the kernel's when they were taken, else the
// end-to-end ones. Missing samples count as 0, which winnerOf treats as too few.
std::size_t shownSamples(const MeasurementFigures& f) {
  const TimeFigures& t = f.kernel.taken ? f.kernel : f.endToEnd;
  return t.samples != nullptr ? t.samples->size() : 0;
}

// A scheme's fastest ranked point and its runner-up.
SchemeWinner winnerOf(const SchemeRow* scheme, const Space& space,
                      const std::vector<const MeasurementFigures*>& ranking) {
  // Relies on the ranking being sorted fastest first: the first point of the scheme met is its
  // best, the second its runner-up, and the scan stops there.
  SchemeWinner w{scheme};
  for (const MeasurementFigures* f : ranking) {
    const Point* p = space.pointOf(f->measurement->row);
    if (p == nullptr || p->scheme != scheme) continue;
    (w.best == nullptr ? w.best : w.runnerUp) = f;
    if (w.runnerUp != nullptr) break;
  }
  if (w.best == nullptr) return w;
  // A lone point counts as apart, having nothing to tie with. Otherwise the two ranges must not
  // touch: a best of 100..104 GOP/s is apart from a runner-up of 95..99, but not from one of
  // 95..100, as the comparison is strict. With a single sample on either side the two are a tie,
  // whatever the gap.
  w.apart =
      w.runnerUp == nullptr || (shownSamples(*w.best) >= 2 && shownSamples(*w.runnerUp) >= 2 &&
                                shownSampleGops(*w.runnerUp).max < shownSampleGops(*w.best).min);
  return w;
}

}  // namespace

// Appends to ranking_ and winners_ without clearing them, so it is meant to run once per stage.
// Both keep pointers into a.measurements, and analysis_ points at the whole, so the analysis must
// outlive the reporting.
void ExploreStage::analyse(const RunAnalysis& a) {
  analysis_ = &a;
  for (const MeasurementFigures& f : a.measurements) {
    const Measurement& m = *f.measurement;
    if (m.onGpu() && m.measured() && m.row->set == kernels::Set::Point) ranking_.push_back(&f);
  }
  // The sort is stable, so points of equal rate stay in the order they have in the analysis, and
  // the earlier one becomes the winner.
  std::stable_sort(ranking_.begin(), ranking_.end(),
                   [](const MeasurementFigures* x, const MeasurementFigures* y) {
                     return shownGops(*x) > shownGops(*y);
                   });
  for (const SchemeRow* scheme : space_.schemes) {
    const SchemeWinner w = winnerOf(scheme, space_, ranking_);
    // A scheme with no ranked point gets no entry, which is why the readers of winners_ use best
    // without testing it.
    if (w.best != nullptr) winners_.push_back(w);
  }
}

namespace {

// A point as its measurement and the run's list give it: its scheme, shape, the registry member
// it equals, and what its kernel took to build.
json pointObject(const Point& p) {
  // A zero or empty value is written as null, so that an axis the scheme lacks is not read as a
  // size of 0. The build time is null only for a point left out with no time recorded: one
  // rejected after its build keeps the time, and one that is in writes even a 0.
  return {{"scheme", p.scheme->name},
          {"r", p.rowBands > 0 ? json(p.rowBands) : json()},
          {"s", p.columnGroups > 0 ? json(p.columnGroups) : json()},
          {"chunk", p.chunk > 0 ? json(p.chunk) : json()},
          {"tile", p.scheme->tiled ? tileObject(p.tile) : json()},
          {"member", p.member.empty() ? json() : json(p.member)},
          {"kernel", p.kernel.name},
          {"compile_ms", p.excluded.empty() || p.compileMs > 0 ? json(p.compileMs) : json()},
          {"excluded", p.excluded.empty() ? json() : json(p.excluded)}};
}

}  // namespace

void ExploreStage::writeRun(json* run) const {
  json points = json::array();
  // The points left out and untried are listed too, each with its reason, so the list covers the
  // whole space and not just the ranking.
  for (const Point& p : space_.points) points.push_back(pointObject(p));
  json schemes = json::array();
  for (const SchemeRow* s : space_.schemes) schemes.push_back(s->name);
  // Each scheme's fastest point, its runner-up and whether their samples tell them apart.
  json winners = json::array();
  for (const SchemeWinner& w : winners_) {
    winners.push_back(
        {{"scheme", w.scheme->name},
         {"kernel", w.best->measurement->row->kernel->name},
         {"runner_up", w.runnerUp ? json(w.runnerUp->measurement->row->kernel->name) : json()},
         {"tie", !w.apart}});
  }
  // Null when no budget was given, which tells a full run from a search.
  const json search =
      request_.budgetSeconds > 0
          ? json{{"budget_seconds", request_.budgetSeconds},
                 {"seconds", search_.seconds},
                 {"candidates", search_.candidates},
                 {"tried", search_.tried},
                 {"from_cache", search_.fromCache},
                 {"best_after_tried", search_.bestAfterTried},
                 {"best_after_seconds", search_.bestAfterSeconds},
                 {"strategy",
                  "a random tenth (a third of the budget at most), then local searches from the "
                  "fastest"}}
          : json();
  (*run)["explore"] = {{"schemes", schemes},
                       {"search", search},
                       {"rows", {space_.rows.first, space_.rows.last}},
                       {"columns", {space_.columns.first, space_.columns.last}},
                       {"chunks", space_.chunks.empty() ? json() : json(space_.chunks)},
                       {"points", points},
                       {"samples_per_point", settings_.pointSamples},
                       {"winners", winners}};
}

// A point's facts; null for the rest, so that every measurement has the field.
void ExploreStage::writeMeasurement(std::size_t index, json* m) const {
  // The index is a position in the analysis's measurements, so analyse must have run.
  const Measurement& mt = *analysis_->measurements[index].measurement;
  const Point* p = mt.onGpu() ? space_.pointOf(mt.row) : nullptr;
  (*m)["point"] = p != nullptr ? pointObject(*p) : json();
  // Added here and not in pointObject, because it belongs to the measurement: the run's own list
  // of points has no such field.
  if (p != nullptr) (*m)["point"]["from_cache"] = mt.cached;
}

// The measured points, fastest first, then each one left out and why.
void ExploreStage::printDetails() const {
  const RunAnalysis& a = *analysis_;
  // One heading serves the whole list, so its unit is taken from the fastest entry; an empty
  // ranking says end-to-end.
  std::printf("\n%s at N = %d, fastest first (R*S, %s GOP/s, the median and its samples' range):\n",
              namesOf(space_.schemes).c_str(), n_,
              !ranking_.empty() && ranking_.front()->kernel.taken ? "kernel-only" : "end-to-end");
  int rank = 0;
  for (const MeasurementFigures* f : ranking_) {
    const Measurement& m = *f->measurement;
    const Point* p = space_.pointOf(m.row);
    const Summary& range = shownSampleGops(*f);
    char spread[48];
    std::snprintf(spread, sizeof spread, "%.3f..%.3f", range.min, range.max);
    // The spread is padded to 20 columns only when a registry member follows it; a width of 0
    // leaves no trailing blanks on the other lines.
    std::printf("%3d. %-28s %9.3f  %-*s%s\n", ++rank, m.shownLabel().c_str(), shownGops(*f),
                p->member.empty() ? 0 : 20, spread,
                p->member.empty() ? "" : ("(the registry's " + p->member + ")").c_str());
  }
  // Points that were planned but not measured come from the measurements, with the reason they
  // were skipped. The loop after it lists those that never reached the plan, including the
  // restricted ones that beforeMeasuring only counted.
  for (const MeasurementFigures& f : a.measurements) {
    const Measurement& m = *f.measurement;
    if (m.onGpu() && m.row->set == kernels::Set::Point && !m.measured()) {
      std::printf("   - %-28s %s\n", m.shownLabel().c_str(), m.skipped.c_str());
    }
  }
  for (const Point& p : space_.points) {
    if (!p.excluded.empty()) std::printf("   - %-28s %s\n", p.row.pageLabel, p.excluded.c_str());
  }
}

// On standard error, each scheme's fastest point, by the rate its ranking uses.
void ExploreStage::printAfter() const {
  if (quiet_) return;
  for (const SchemeWinner& w : winners_) {
    const MeasurementFigures& f = *w.best;
    char tie[160] = "";
    // Not apart implies a runner-up, since winnerOf sets apart when there is none, so it can be
    // used here without a test.
    if (!w.apart) {
      std::snprintf(tie, sizeof tie, ", tied with %s at %.3f (%s)",
                    w.runnerUp->measurement->shownLabel().c_str(), shownGops(*w.runnerUp),
                    f.measurement->samples.endToEnd.size() < 2 ||
                            w.runnerUp->measurement->samples.endToEnd.size() < 2
                        ? "too few samples to tell them apart"
                        : "their samples overlap");
    }
    std::fprintf(stderr, "matmul-bench: --explore: the fastest of %s: %s, %.3f GOP/s %s%s\n",
                 w.scheme->name, f.measurement->shownLabel().c_str(), shownGops(f),
                 f.kernel.taken ? "kernel-only" : "end to end", tie);
  }
}

const Point* pointOf(const ExploreStage* stage, const Measurement& m) {
  return stage != nullptr && m.onGpu() ? stage->space().pointOf(m.row) : nullptr;
}

}  // namespace explore
