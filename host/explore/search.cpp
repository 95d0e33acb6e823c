#include "host/explore/search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "device/progress.h"
#include "host/explore/cache.h"
#include "host/harness.h"
#include "host/reference_product.h"
#include "host/run/failure.h"
#include "host/run/inputs.h"
#include "host/run/schedules.h"
#include "host/statistics.h"
#include "host/verdict.h"

namespace explore {

namespace {

int indexIn(const std::vector<int>& values, int v) {
  const auto at = std::find(values.begin(), values.end(), v);
  return at == values.end() ? -1 : static_cast<int>(at - values.begin());
}

// A point's place along each axis of its scheme: R and S (a tile's rows and vectors), then the
// chunk's or the tile's width's, unroll's and chunk's index in their lists.
std::vector<int> coordinatesOf(const Space& space, const Point& p) {
  if (p.scheme->tiled) {
    return {p.tile.rows, p.tile.vectors, indexIn(kTileWidths, p.tile.width),
            indexIn(kTileUnrolls, p.tile.unroll), indexIn(kTileChunks, p.tile.chunk)};
  }
  return {p.rowBands, p.columnGroups, p.scheme->chunked ? indexIn(space.chunks, p.chunk) : 0};
}

// The steps between two places, along all axes together.
int stepsBetween(const std::vector<int>& a, const std::vector<int>& b) {
  int steps = 0;
  for (std::size_t i = 0; i < a.size(); ++i) steps += std::abs(a[i] - b[i]);
  return steps;
}

// The search's view of a point: where it stands and its rate once tried (0 for none: wrong, or
// not measured).
struct Candidate {
  Point* point;
  std::vector<int> at;
  bool tried = false;
  double gops = 0;
};

class Search {
 public:
  Search(Space* space, double budget, gpu::Backend& backend, const BenchmarkSettings& settings,
         const MeasurementResources& resources)
      : space_(*space),
        budget_(budget),
        backend_(backend),
        settings_(settings),
        resources_(resources),
        random_(settings.seed),
        line_(settings.progressTo()),
        begin_(std::chrono::steady_clock::now()) {
    for (Point& p : space->points) {
      if (p.excluded.empty()) candidates_.push_back({&p, coordinatesOf(*space, p)});
    }
  }

  SearchOutcome run();

 private:
  void noteRate(const Candidate& c);
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
  }
  bool timeLeft() const { return elapsed() < budget_; }
  void tryPoint(Candidate* c);
  void measure(Candidate* c, Measurement* m);
  Candidate* climbFrom(Candidate* centre);
  std::vector<Candidate*> untriedNeighbours(const Candidate& c);

  const Space& space_;
  double budget_;
  gpu::Backend& backend_;
  const BenchmarkSettings& settings_;
  const MeasurementResources& resources_;
  std::mt19937 random_;
  gpu::Progress line_;
  std::chrono::steady_clock::time_point begin_;
  std::vector<Candidate> candidates_;
  std::vector<Candidate*> centres_;  // the points a local search has started from
  Inputs inputs_;
  std::vector<int> reference_, poison_;
  SearchOutcome outcome_;
};

// Samples the point as the plan would and keeps them in the cache.
void Search::measure(Candidate* c, Measurement* m) {
  const Inputs& in = inputs_;
  if (reference_.empty()) reference_ = referenceProduct(in.A, in.B, in.N);
  if (poison_.empty()) poison_.assign(std::size_t(in.N) * in.N, kPoison);
  const auto check = [&] {
    timeGpuAlgorithm(*m->row, in.A, in.B, in.N, in.C, nullptr, poison_.data());
  };
  if (!guarded(*m, check)) return;
  const Verdict verdict =
      compareResults(std::vector<int>(in.C, in.C + std::size_t(in.N) * in.N), reference_, in.N);
  if (!verdict.ok()) return;  // the plan checks it again, says so and leaves it out
  if (!guarded(*m, [&] { sampleToTheEnd(*m, in, settings_, resources_); })) return;
  if (resources_.pointCache != nullptr) keep(*resources_.pointCache, *m);
  c->gops = gops(in.N, median(m->samples.kernel.empty() ? m->samples.endToEnd : m->samples.kernel));
}

// The fastest so far, and when the search found it.
void Search::noteRate(const Candidate& c) {
  if (c.gops <= outcome_.bestGops) return;
  outcome_.best = c.point;
  outcome_.bestGops = c.gops;
  outcome_.bestAfterTried = outcome_.tried;
  outcome_.bestAfterSeconds = elapsed();
}

// Takes the point's rate: from the cache when it holds it, else compiled, checked and sampled.
void Search::tryPoint(Candidate* c) {
  c->tried = true;
  ++outcome_.tried;
  Point& p = *c->point;
  std::vector<Measurement> one(1);
  one[0].row = &p.row;
  one[0].slot = kNoSlot;
  one[0].cold = settings_.cache == CacheMode::Cold;
  line_.start("[search " + std::to_string(outcome_.tried) + ", " +
              std::to_string(static_cast<int>(budget_ - elapsed())) + " s left] " +
              p.row.pageLabel);
  compilePoint(space_, &p, backend_);
  if (!p.excluded.empty()) {
    line_.end("left out");
    return;
  }
  if (resources_.pointCache != nullptr && takeCached(*resources_.pointCache, &one) > 0) {
    ++outcome_.fromCache;
    const Samples& s = one[0].samples;
    c->gops = gops(space_.n, median(s.kernel.empty() ? s.endToEnd : s.kernel));
    line_.end("%.1f GOP/s, from the cache", c->gops);
    noteRate(*c);
    return;
  }
  if (inputs_.A == nullptr) inputs_ = prepareInputs(space_.n, settings_.seed);
  measure(c, &one[0]);
  line_.end("%.1f GOP/s", c->gops);
  noteRate(*c);
}

std::vector<Candidate*> Search::untriedNeighbours(const Candidate& c) {
  std::vector<Candidate*> out;
  for (Candidate& other : candidates_) {
    if (other.tried || other.point->scheme != c.point->scheme) continue;
    if (stepsBetween(c.at, other.at) == 1) out.push_back(&other);
  }
  return out;
}

// From the centre, each untried neighbour; the fastest of them, when faster, the next centre.
// The local best where it ends.
Candidate* Search::climbFrom(Candidate* centre) {
  centres_.push_back(centre);
  while (timeLeft()) {
    Candidate* better = nullptr;
    for (Candidate* n : untriedNeighbours(*centre)) {
      if (!timeLeft()) break;
      tryPoint(n);
      if (n->gops > centre->gops && (better == nullptr || n->gops > better->gops)) better = n;
    }
    if (better == nullptr) break;
    centre = better;
    centres_.push_back(centre);
  }
  return centre;
}

SearchOutcome Search::run() {
  outcome_.candidates = static_cast<int>(candidates_.size());
  // A tenth of the space at random (at least five points), for a third of the budget at most,
  // then local searches.
  std::vector<Candidate*> order;
  for (Candidate& c : candidates_) order.push_back(&c);
  std::shuffle(order.begin(), order.end(), random_);
  const std::size_t first = std::min(order.size(), std::max<std::size_t>(5, order.size() / 10));
  for (std::size_t i = 0; i < first && timeLeft(); ++i) {
    if (i >= 5 && elapsed() >= budget_ / 3) break;
    tryPoint(order[i]);
  }
  while (timeLeft()) {
    // The fastest tried point that no local search has started from, else a random untried one.
    Candidate* centre = nullptr;
    for (Candidate& c : candidates_) {
      const bool started = std::find(centres_.begin(), centres_.end(), &c) != centres_.end();
      if (c.tried && c.gops > 0 && !started && (centre == nullptr || c.gops > centre->gops)) {
        centre = &c;
      }
    }
    if (centre == nullptr) {
      const auto untried =
          std::find_if(order.begin(), order.end(), [](const Candidate* c) { return !c->tried; });
      if (untried == order.end()) break;
      tryPoint(*untried);
      continue;
    }
    climbFrom(centre);
  }
  if (inputs_.A != nullptr) releaseInputs(inputs_);
  for (Candidate& c : candidates_) {
    if (c.tried) continue;
    c.point->untried = true;
    c.point->excluded = "not tried: the search's budget ran out first";
  }
  outcome_.seconds = elapsed();
  return outcome_;
}

}  // namespace

SearchOutcome searchSpace(Space* space, double budgetSeconds, gpu::Backend& backend,
                          const BenchmarkSettings& settings,
                          const MeasurementResources& resources) {
  Search search(space, budgetSeconds, backend, settings, resources);
  return search.run();
}

}  // namespace explore
