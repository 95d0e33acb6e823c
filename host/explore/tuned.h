// A device's tuned point of the vector-tile scheme: the fastest point an explored space of it
// found, kept as a line of the explorer's cache file under the device (its name, UUID, backend,
// runtime version and driver) and N; and ladder step 8 run at it. A run that asks for step 8
// (--ladder, or --only naming it) runs it at the tuned point of the opened device that the cache
// file in the working directory holds, at the run's N if it has one there, else at the largest
// N searched; at the registry's point (2x3x16, unroll 1) when there is none, or when the tuned
// point cannot run at the run's N. The run says which, on standard error and in the data files.
#ifndef MATMUL_HOST_EXPLORE_TUNED_H
#define MATMUL_HOST_EXPLORE_TUNED_H

#include <istream>
#include <optional>
#include <string>

#include "device/device_info.h"
#include "host/explore/space.h"
#include "host/stage.h"

namespace explore {

struct TunedPoint {
  kernels::VectorTileShape tile;
  int n = 0;           // the N it was found at
  double gops = 0;     // its rate there
  std::string kernel;  // its point's kernel name
  std::string revision;
};

// A thread tile as the data files give it: rows, vectors, width, unroll, chunk.
json tileObject(const kernels::VectorTileShape& tile);

// The cache line that keeps the tuned point of the device.
std::string tunedLine(const gpu::DeviceInfo& device, const TunedPoint& t);

// The device's tuned point among the lines: at N if one is, else the one of the largest N; the
// last of equals. nullopt for none.
std::optional<TunedPoint> tunedPointOf(std::istream& lines, const gpu::DeviceInfo& device, int n);

// Keeps the fastest measured point of the record's vector-tile points as the device's tuned
// point in the cache file; false (having said why) when it cannot be written.
bool keepTunedPoint(const Cache& cache, const gpu::DeviceInfo& device, const Space& space,
                    const BenchmarkRecord& record);

// Ladder step 8 at the device's tuned point: replaces the registry's row in the plan.
class TunedStepStage : public Stage {
 public:
  TunedStepStage(std::string cachePath, int n, bool quiet);
  bool beforeMeasuring(StageSetup* setup) override;
  void writeMeasurement(std::size_t index, json* m) const override;
  void analyse(const RunAnalysis& analysis) override { analysis_ = &analysis; }

 private:
  std::string path_;
  int n_;
  bool quiet_;
  std::optional<TunedPoint> tuned_;
  std::string why_;  // why the registry's point runs, when a tuned one was found but cannot
  Space space_;      // the tuned point's own
  AlgorithmRow row_{};
  std::string label_;
  const RunAnalysis* analysis_ = nullptr;
};

// The registry's row of ladder step 8: the vector-tile scheme's member the tuned point replaces.
const AlgorithmRow* tunedStepRow();

}  // namespace explore

#endif
