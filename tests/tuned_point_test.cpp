// The device's tuned point among the cache file's lines: its own device's only, at the run's N
// when one is, else at the largest N, the later line of equals; malformed or foreign lines and
// tiles of no region never taken.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/explore/tuned.h"

namespace {

gpu::DeviceInfo device(const std::string& name) {
  gpu::DeviceInfo d;
  d.name = name;
  d.backend = "opencl";
  d.runtimeVersion = "OpenCL 3.0";
  d.driver = "3.1";
  return d;
}

// The "for" object of the device's lines, as the program writes it.
std::string forOf(const gpu::DeviceInfo& d) {
  const std::string written = explore::tunedLine(d, explore::TunedPoint{});
  const std::size_t at = written.find("\"for\":") + 6;
  return written.substr(at, written.find('}', at) - at + 1);
}

std::string line(const gpu::DeviceInfo& d, kernels::VectorTileShape tile, int n, double gops) {
  explore::TunedPoint t;
  t.tile = tile;
  t.n = n;
  t.gops = gops;
  t.kernel = "k";
  return explore::tunedLine(d, t) + "\n";
}

TEST(TunedPoint, TheRunsNThenTheLargestOfItsOwnDevice) {
  const gpu::DeviceInfo mine = device("mine"), other = device("other");
  const std::string lines = line(mine, {2, 3, 16, 1, 48}, 960, 100) +     // replaced by the next
                            line(mine, {3, 2, 16, 4, 48}, 960, 120) +     // at 960
                            line(mine, {4, 2, 8, 2, 48}, 2400, 300) +     // the largest N
                            line(mine, {4, 1, 16, 1, 48}, 480, 50) +      // a smaller N
                            line(other, {1, 1, 4, 1, 48}, 1920, 900) +    // another device's
                            line(mine, {1, 4, 16, 1, 48}, 4800, 999) +    // no region: never
                            "{\"tuned\": \"vector-tile\", \"for\": 3}\n"  // malformed
                            "not json\n" +
                            // a kernel and revision of the wrong kind: the tile still counts
                            "{\"tuned\": \"vector-tile\", \"for\": " + forOf(mine) +
                            ", \"n\": 1920, \"kernel\": 5, \"revision\": [], \"tile\": [1, 1, "
                            "16, 1, 48], \"gops\": 1}\n";
  struct Case {
    const gpu::DeviceInfo* device;
    int n;
    int rows, vectors, width, unroll;  // 0 for none
  } cases[] = {
      {&mine, 960, 3, 2, 16, 4}, {&mine, 480, 4, 1, 16, 1}, {&mine, 1920, 1, 1, 16, 1},
      {&mine, 2400, 4, 2, 8, 2}, {&other, 960, 1, 1, 4, 1}, {nullptr, 960, 0, 0, 0, 0},
  };
  const gpu::DeviceInfo nobody = device("nobody");
  for (const Case& c : cases) {
    std::istringstream in(lines);
    const auto t = explore::tunedPointOf(in, c.device ? *c.device : nobody, c.n);
    ASSERT_EQ(t.has_value(), c.rows > 0) << c.n;
    if (!t) continue;
    EXPECT_EQ(t->tile.rows, c.rows) << c.n;
    EXPECT_EQ(t->tile.vectors, c.vectors) << c.n;
    EXPECT_EQ(t->tile.width, c.width) << c.n;
    EXPECT_EQ(t->tile.unroll, c.unroll) << c.n;
  }
}

TEST(TunedPoint, ALineOfAnotherRuntimeOrDriverIsAnotherDevices) {
  const gpu::DeviceInfo mine = device("mine");
  gpu::DeviceInfo upgraded = mine;
  upgraded.driver = "3.2";
  std::istringstream in(line(mine, {2, 3, 16, 1, 48}, 960, 100));
  EXPECT_FALSE(explore::tunedPointOf(in, upgraded, 960).has_value());
}

}  // namespace
