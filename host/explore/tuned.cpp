/*
 * Remembers a device's fastest vector-tile point between runs and puts it to use in the ladder.
 * keepTunedPoint picks the point from a finished record and appends it to the cache file as one
 * line of JSON. In a later run TunedStepStage reads the file back through tunedPointOf, compiles
 * that one point and has it replace the ladder's vector-tile row. When there is no usable point
 * the registry's row stays, and the run goes on.
 */
#include "host/explore/tuned.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "device/select.h"
#include "host/analysis/analysis.h"
#include "host/explore/cache.h"
#include "host/statistics.h"

// Stored with each tuned point and reported later, but not compared when a line is read, so a
// point found at another revision is still used.
extern const char kMatmulRevision[];

namespace explore {

namespace {

using plain = nlohmann::json;

// What names the device in a tuned line.
plain deviceKey(const gpu::DeviceInfo& d) {
  // Lines are matched on this whole object, so a change of any field, such as a new driver, leaves
  // the older lines unmatched.
  return {{"device", d.name},
          {"uuid", d.uuid},
          {"backend", d.backend},
          {"runtime", d.runtimeVersion},
          {"driver", d.driver}};
}

const SchemeRow& vectorTileScheme() {
  for (const SchemeRow& s : kSchemes) {
    if (s.tiled) return s;
  }
  // Reached only if no scheme in the table is tiled; a reference has to be returned in any case.
  return kSchemes[0];
}

}  // namespace

json tileObject(const kernels::VectorTileShape& t) {
  return {{"rows", t.rows},
          {"vectors", t.vectors},
          {"width", t.width},
          {"unroll", t.unroll},
          {"chunk", t.chunk}};
}

// Finds the step by its set and scheme, not by its number, and returns nullptr when the ladder has
// no vector-tile row.
const AlgorithmRow* tunedStepRow() {
  for (const AlgorithmRow& row : AlgorithmTable) {
    if (row.set == kernels::Set::Ladder && row.kernel->scheme == kernels::Scheme::VectorTile) {
      return &row;
    }
  }
  return nullptr;
}

std::string tunedLine(const gpu::DeviceInfo& device, const TunedPoint& t) {
  // The tile is a bare array, read back by position in tunedPointOf, so the order rows, vectors,
  // width, unroll, chunk must be the same in both.
  return plain{{"tuned", vectorTileScheme().name},
               {"for", deviceKey(device)},
               {"n", t.n},
               {"kernel", t.kernel},
               {"tile", {t.tile.rows, t.tile.vectors, t.tile.width, t.tile.unroll, t.tile.chunk}},
               {"gops", t.gops},
               {"revision", t.revision}}
      .dump();
}

std::optional<TunedPoint> tunedPointOf(std::istream& lines, const gpu::DeviceInfo& device, int n) {
  std::optional<TunedPoint> best;
  const plain key = deviceKey(device);
  for (std::string line; std::getline(lines, line);) {
    const plain e = plain::parse(line, nullptr, false);
    // Parsing with exceptions off turns a broken line into a value that is no object, so it is
    // skipped here along with the file's other kinds of line. A missing device key becomes null
    // and matches no device.
    if (!e.is_object() || !e.contains("tuned") || e.value("for", plain()) != key) continue;
    const plain tile = e.value("tile", plain());
    const plain at = e.value("n", plain()), rate = e.value("gops", plain());
    // The size and types are checked before the elements are indexed and converted.
    if (!tile.is_array() || tile.size() != kernels::kTileArguments || !at.is_number_integer() ||
        !rate.is_number()) {
      continue;
    }
    if (!std::all_of(tile.begin(), tile.end(),
                     [](const plain& v) { return v.is_number_integer(); })) {
      continue;
    }
    TunedPoint t;
    t.tile = {tile[0].get<int>(), tile[1].get<int>(), tile[2].get<int>(), tile[3].get<int>(),
              tile[4].get<int>()};
    t.n = at.get<int>();
    t.gops = rate.get<double>();
    const plain kernel = e.value("kernel", plain()), revision = e.value("revision", plain());
    t.kernel = kernel.is_string() ? kernel.get<std::string>() : "";
    t.revision = revision.is_string() ? revision.get<std::string>() : "";
    if (regionOf(t.tile).rowBands == 0) continue;  // no tile of the scheme's
    // The run's N first, then the largest; the later of equals.
    const bool better = !best || (t.n == n) || (best->n != n && t.n >= best->n);
    // For a run at N = 960 and lines at 480, 1920, 960 and 2400, the choice goes from 480 to 1920
    // to 960 and stays there, as 2400 cannot displace an exact match. The rates are not compared:
    // a later line at the same N wins even if it is slower.
    if (better) best = t;
  }
  return best;
}

bool keepTunedPoint(const Cache& cache, const gpu::DeviceInfo& device, const Space& space,
                    const BenchmarkRecord& record) {
  const Measurement* fastest = nullptr;
  double fastestMs = 0;
  for (const Measurement& m : record.measurements) {
    if (!m.onGpu() || !m.measured() || m.cold || m.row->set != kernels::Set::Point) continue;
    // Only a verdict that is there and not ok rules a measurement out; one without a verdict still
    // competes.
    if (m.verdict && !m.verdict->ok()) continue;
    const Point* p = space.pointOf(m.row);
    if (p == nullptr || !p->scheme->tiled) continue;
    // Medians of time are compared, so lower is better: kernel times where there are samples of
    // them, else end-to-end times. On equal medians the earlier measurement stays.
    const double ms = median(m.samples.kernel.empty() ? m.samples.endToEnd : m.samples.kernel);
    if (fastest == nullptr || ms < fastestMs) fastest = &m, fastestMs = ms;
  }
  // Having no tiled point to keep is not a failure; false can come only from appending the line.
  if (fastest == nullptr) return true;
  TunedPoint t;
  t.tile = space.pointOf(fastest->row)->tile;
  t.n = space.n;
  t.gops = gops(space.n, fastestMs);
  t.kernel = fastest->row->kernel->name;
  t.revision = kMatmulRevision;
  return appendLine(cache, tunedLine(device, t));
}

TunedStepStage::TunedStepStage(std::string cachePath, int n, bool quiet)
    : path_(std::move(cachePath)), n_(n), quiet_(quiet) {}

// Returns true on every path, since the registry's own point can always stand in for the tuned
// one.
bool TunedStepStage::beforeMeasuring(StageSetup* setup) {
  const AlgorithmRow* step = tunedStepRow();
  std::ifstream lines(path_);
  if (step == nullptr || !lines) return true;
  const gpu::DeviceInfo& device = gpu::openedDevice();
  tuned_ = tunedPointOf(lines, device, n_);
  if (!tuned_) return true;
  const kernels::VectorTileShape& t = tuned_->tile;
  const Range rows{t.rows, t.rows}, vectors{t.vectors, t.vectors};
  // The ranges pin only the tile's rows and vectors. Width, unroll and chunk are not arguments, so
  // the loop below looks for the point that matches all three, and just that one is compiled.
  space_ = spaceOf({&vectorTileScheme()}, rows, vectors, {}, n_, device, "");
  Point* point = nullptr;
  for (Point& p : space_.points) {
    if (p.tile.width == t.width && p.tile.unroll == t.unroll && p.tile.chunk == t.chunk) point = &p;
  }
  if (point != nullptr && point->excluded.empty()) compilePoint(space_, point, gpu::backend());
  // Tested again because compilePoint can itself leave the point out, with its reason.
  if (point == nullptr || !point->excluded.empty()) {
    why_ = point == nullptr ? "it is not a point of the scheme" : point->excluded;
    if (!quiet_) {
      std::fprintf(stderr,
                   "matmul-bench: ladder 8 runs at the registry's point: the device's tuned point "
                   "(vector-tile %s, in %s) cannot run here: %s\n",
                   tileText(t).c_str(), path_.c_str(), why_.c_str());
    }
    // Clearing this makes writeMeasurement report the registry as the source, with why_ as the
    // reason. It comes after the message because t refers into tuned_.
    tuned_.reset();
    return true;
  }
  label_ = "ladder 8 (tuned: " + std::to_string(t.rows) + "*" + std::to_string(t.columns()) +
           " a thread, " + std::to_string(t.width) + "-word vectors, unroll " +
           std::to_string(t.unroll) + ", " + std::to_string(t.chunk) + " terms)";
  // A copy of the step's row keeps its number, by which writeMeasurement knows it, and changes
  // only kernel and label. Both are pointers, into space_ and label_, which are members so that
  // they last as long as the row.
  row_ = *step;
  row_.kernel = &point->kernel;
  row_.pageLabel = label_.c_str();
  setup->replaced.push_back({step, &row_});
  if (!quiet_) {
    std::fprintf(stderr,
                 "matmul-bench: ladder 8 runs at this device's tuned point, vector-tile %s "
                 "(%.3f GOP/s at N = %d when searched, %s)\n",
                 tileText(t).c_str(), tuned_->gops, tuned_->n, path_.c_str());
  }
  return true;
}

// Step 8's point: where it came from, its tile and, when tuned, the search's N and rate.
void TunedStepStage::writeMeasurement(std::size_t index, json* m) const {
  const Measurement& mt = *analysis_->measurements[index].measurement;
  if (!mt.onGpu() || mt.row->number != tunedStepRow()->number) return;
  // Read from the row that was measured, so the tile is right for the tuned and the registry's
  // kernel alike.
  const kernels::VectorTileShape& t = mt.row->kernel->tile;
  (*m)["step_point"] = {{"from", tuned_ ? "tuned" : "registry"},
                        {"tile", tileObject(t)},
                        {"cache", tuned_ ? json(path_) : json()},
                        {"searched_n", tuned_ ? json(tuned_->n) : json()},
                        {"searched_gops", tuned_ ? json(tuned_->gops) : json()},
                        {"searched_revision", tuned_ ? json(tuned_->revision) : json()},
                        {"not_tuned_because", why_.empty() ? json() : json(why_)}};
}

}  // namespace explore
