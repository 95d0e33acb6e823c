/*
 * Computes four independent block limits, takes the smallest as the resident count, and then names
 * every limit equal to it. All divisions round down to whole blocks, while warps and registers
 * round up first, so a partly filled warp or allocation unit is charged in full.
 */
#include "host/gpu_view/occupancy.h"

#include <algorithm>

namespace gpuview {

namespace {

constexpr int kWarp = 32;

// Needs a positive unit: 320 registers with a unit of 256 become 512.
long roundedUp(long value, long unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

Occupancy occupancyOf(const ArchRow& arch, const Resources& r, int threadsPerBlock) {
  Occupancy o;
  const int warpsPerBlock = int(roundedUp(threadsPerBlock, kWarp) / kWarp);
  o.byThreads = arch.threads / (warpsPerBlock * kWarp);
  o.byBlocks = arch.blocks;
  // Counting at least one register keeps perWarp above zero for the division below.
  const long perWarp = roundedUp(long(std::max(r.registers, 1)) * kWarp, arch.registerUnit);
  // Whole warps first, then whole blocks: room for 20 warps at 8 per block gives 2 blocks.
  o.byRegisters = int(arch.registers / perWarp / warpsPerBlock);
  const long perBlock = r.sharedBytes + arch.sharedReserved;
  o.byShared = perBlock > 0 ? int(arch.sharedBytes / perBlock) : arch.blocks;
  o.blocks = std::min({o.byThreads, o.byBlocks, o.byRegisters, o.byShared});
  o.fraction = double(o.blocks * warpsPerBlock) / double(arch.threads / kWarp);
  const std::pair<int, const char*> limits[] = {{o.byThreads, "threads"},
                                                {o.byBlocks, "blocks"},
                                                {o.byRegisters, "registers"},
                                                {o.byShared, "shared memory"}};
  // The number of ties must be known before joining, so that the last name gets "and": "threads,
  // blocks and registers".
  int named = 0;
  for (const auto& [blocks, name] : limits) named += blocks == o.blocks;
  int said = 0;
  for (const auto& [blocks, name] : limits) {
    if (blocks != o.blocks) continue;
    ++said;
    if (said > 1) o.binding += said == named ? " and " : ", ";
    o.binding += name;
  }
  return o;
}

}  // namespace gpuview
