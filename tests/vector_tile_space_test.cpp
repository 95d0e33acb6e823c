// The vector-tile scheme's space: each tile's region (the most whole tiles, a tile a thread, in
// R and S dividing 30), the register budget's restriction, and the registry's step 8 as the
// member at its tile.
#include <gtest/gtest.h>

#include <string>

#include "host/explore/space.h"

namespace {

const explore::SchemeRow& vectorTile() { return *explore::findScheme("vector-tile"); }

TEST(VectorTileSpace, EachTileTakesTheRegionThatHoldsTheMostOfIt) {
  struct Case {
    kernels::VectorTileShape tile;
    int rowBands, columnGroups;  // 0, 0 for none
  } cases[] = {
      {{2, 3, 16, 1, 48}, 15, 6},   // 120 x 2 = 240 tiles; 6 x 15 is as square, 15 is taller
      {{1, 1, 16, 1, 48}, 5, 3},    // 80 x 3 = 240; 3 x 5 as square, 5 taller
      {{1, 4, 16, 1, 48}, 0, 0},    // 64 columns: no S dividing 30 holds whole tiles
      {{4, 2, 8, 2, 48}, 10, 6},    // 40 x 6 = 240
      {{3, 5, 16, 4, 48}, 15, 15},  // 80 x 3 = 240
  };
  for (const Case& c : cases) {
    const explore::Region r = explore::regionOf(c.tile);
    EXPECT_EQ(r.rowBands, c.rowBands)
        << c.tile.rows << "x" << c.tile.vectors << "x" << c.tile.width;
    EXPECT_EQ(r.columnGroups, c.columnGroups) << c.tile.rows << "x" << c.tile.vectors;
    if (r.rowBands > 0) {
      EXPECT_TRUE(kernels::tileFits(c.tile, r.rowBands, r.columnGroups));
    }
  }
}

TEST(VectorTileSpace, APointOverTheRegisterBudgetIsLeftOutWithItsWords) {
  gpu::DeviceInfo gpuDevice;  // a GPU: 255 registers a thread
  const explore::Space space =
      explore::spaceOf({&vectorTile()}, {4, 5}, {3, 3}, {}, 2400, gpuDevice, "");
  int within = 0, over = 0;
  for (const explore::Point& p : space.points) {
    if (p.tile.width != 16) continue;
    if (p.tile.rows == 4) {  // 5 x 48 = 240 words
      EXPECT_EQ(p.excluded, "") << p.kernel.name;
      ++within;
    } else {  // 6 x 48 = 288 words
      EXPECT_EQ(p.excluded, "its 288 private words exceed the device's register budget of 255")
          << p.kernel.name;
      ++over;
    }
  }
  EXPECT_EQ(within, 4 * 3);  // one a unroll and chunk
  EXPECT_EQ(over, 4 * 3);
}

TEST(VectorTileSpace, TheLaddersStepEightIsTheMemberAtItsTile) {
  gpu::DeviceInfo device;
  const explore::Space space =
      explore::spaceOf({&vectorTile()}, {2, 2}, {3, 3}, {}, 2400, device, "");
  int members = 0;
  for (const explore::Point& p : space.points) {
    const bool step8 = p.tile.width == 16 && p.tile.unroll == 1 && p.tile.chunk == 48;
    EXPECT_EQ(p.member, step8 ? "mmLadderVectorTile" : "") << p.kernel.name;
    if (!step8) continue;
    ++members;
    EXPECT_EQ(std::string(p.kernel.name), "mmVectorTile_2x3x16u1k48");
    EXPECT_NE(p.source.find("MM_VECTOR_TILE_KERNEL(mmVectorTile_2x3x16u1k48, 2, 3, 16, 1, 48)"),
              std::string::npos)
        << p.source;
    EXPECT_NE(p.source.find("MM_KERNEL_SHAPE(mmVectorTile_2x3x16u1k48, 15, 6)"), std::string::npos)
        << p.source;
  }
  EXPECT_EQ(members, 1);
}

}  // namespace
