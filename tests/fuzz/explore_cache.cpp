// The explorer's cache file (--explore-cache): the input is the file, read for a plan of two
// points (hot and cold) under one key. Whatever its lines, reading ends, a point is taken whole
// (positive finite times, as many kernel times as end-to-end ones or none) or not at all, and
// every message is one warning line. The same lines read for the device's tuned point (ladder
// step 8's) give a tile of the scheme's or none, and never throw.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/explore/cache.h"
#include "host/explore/tuned.h"
#include "kernels/kernels.h"
#include "tests/fuzz/expect.h"

namespace {

bool positiveFinite(const std::vector<float>& v) {
  for (float x : v) {
    if (!(std::isfinite(x) && x > 0)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kernels::KernelInfo kernel = kernels::makeKernel(
      "mmSharedSum_1x2", "", kernels::Params::TileCount, kernels::Scheme::SharedSum, 1, 2);
  static const AlgorithmRow row{kNoSlot, 10102,   "shared-sum 1*2",   "P1x2",
                                0,       &kernel, kernels::Set::Point};
  const explore::Cache cache{"fuzzed", "K"};
  std::vector<Measurement> plan(2);
  for (Measurement& m : plan) m.row = &row;
  plan[1].cold = true;
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));

  CapturedErrors captured;
  const int taken = explore::takeCached(cache, lines, &plan);
  const std::string& err = captured.text();
  expect(taken == plan[0].cached + plan[1].cached, "the count of points taken");
  for (const Measurement& m : plan) {
    const Samples& s = m.samples;
    if (!m.cached) {
      expect(s.endToEnd.empty(), "a point not taken has no samples");
      continue;
    }
    expect(!s.endToEnd.empty() && positiveFinite(s.endToEnd), "end-to-end times");
    expect(s.kernel.empty() || s.kernel.size() == s.endToEnd.size(), "kernel times' count");
    expect(positiveFinite(s.kernel) && positiveFinite(s.clockMhz), "kernel times and clocks");
    expect(s.throttled >= 0, "throttled");
  }
  expect(oneLineMessages(err, "matmul-bench: warning: --explore-cache: ", kLongestMessage),
         "messages: " + err);

  gpu::DeviceInfo device;
  device.name = "pthread-skylake-avx512-AMD EPYC";
  device.backend = "opencl";
  std::istringstream again(std::string(reinterpret_cast<const char*>(data), size));
  const std::optional<explore::TunedPoint> tuned = explore::tunedPointOf(again, device, 960);
  expect(!tuned || explore::regionOf(tuned->tile).rowBands > 0, "a tuned point has a region");
  return 0;
}
