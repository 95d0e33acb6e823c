// --explore as a stage: before the measurement, the space's points (each one that breaks a
// constraint or does not compile said with its reason, the others compiled and added to the
// plan); after it, the measured points ranked, each scheme's fastest beside its runner-up, the
// space in the data files and the ranking in the details.
#ifndef MATMUL_HOST_EXPLORE_STAGE_H
#define MATMUL_HOST_EXPLORE_STAGE_H

#include <string>
#include <vector>

#include "host/explore/search.h"
#include "host/explore/space.h"
#include "host/settings.h"
#include "host/stage.h"

struct MeasurementFigures;

namespace explore {

// What the run asks of the space: its schemes, the ranges of R and S, the chunk lengths, the
// text put before each point's kernel and the cache file.
struct Request {
  std::vector<const SchemeRow*> schemes;
  Range rows, columns;
  std::vector<int> chunks;
  std::string prelude;
  std::string cachePath;
  double budgetSeconds = 0;  // --explore-budget: a search within that time; 0 for every point
};

// A scheme's fastest point beside its runner-up, and whether their samples tell them apart (each
// has two or more, and the runner-up's fastest rate is below the winner's slowest); a winner not
// apart from the runner-up is a tie.
struct SchemeWinner {
  const SchemeRow* scheme = nullptr;
  const MeasurementFigures* best = nullptr;
  const MeasurementFigures* runnerUp = nullptr;  // nullptr when the scheme has one point ranked
  bool apart = false;
};

class ExploreStage : public Stage {
 public:
  ExploreStage(Request request, int n, const BenchmarkSettings& settings, bool quiet);

  bool beforeMeasuring(StageSetup* setup) override;
  bool afterMeasuring(BenchmarkRecord* record) override;
  void analyse(const RunAnalysis& analysis) override;
  void writeRun(json* run) const override;
  void writeMeasurement(std::size_t index, json* m) const override;
  void printDetails() const override;
  void printAfter() const override;

  const Space& space() const { return space_; }
  // The measured points, fastest first by the rate a chart shows (kernel-only where taken, else
  // end to end); a point left out or found wrong is not ranked.
  const std::vector<const MeasurementFigures*>& ranking() const { return ranking_; }
  const std::vector<SchemeWinner>& winners() const { return winners_; }

 private:
  void sayOfSearch() const;

  Request request_;
  int n_;
  const BenchmarkSettings& settings_;
  bool quiet_;
  Space space_;
  SearchOutcome search_;
  const RunAnalysis* analysis_ = nullptr;
  std::vector<const MeasurementFigures*> ranking_;
  std::vector<SchemeWinner> winners_;
};

// The space's point of a measurement, or nullptr (none asked, or not a point).
const Point* pointOf(const ExploreStage* stage, const Measurement& m);

}  // namespace explore

#endif
