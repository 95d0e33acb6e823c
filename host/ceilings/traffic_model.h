// What each algorithm moves per multiply-add, derived from its registry row's scheme and shape
// alone: the words it loads from global memory and the words it reads from shared memory, for
// the operands of its inner products. What is done once per element of C (its store, one word
// per N multiply-adds, and the shared-sum kernels' read of each finished sum from Cs for it) and
// the staging writes into shared memory are left out: the first depend on N, and the second are
// a sixteenth or less of the shared reads. kernel-check --memory counts all of them, and a test
// holds the part that does not depend on N to this model.
#ifndef MATMUL_HOST_TRAFFIC_MODEL_H
#define MATMUL_HOST_TRAFFIC_MODEL_H

#include "kernels/kernels.h"

struct Traffic {
  double globalWordsPerMad = 0;
  double sharedWordsPerMad = 0;
};

constexpr Traffic trafficOf(const kernels::KernelInfo& k) {
  const double R = k.rowBands;
  const double S = k.columnGroups;
  const double side = kernels::kBlockSide;
  switch (k.scheme) {
    case kernels::Scheme::Global:
      // Every product reads its element of A and of B.
      return {2, 0};
    case kernels::Scheme::Tiled:
      // Per tile step a thread loads one word of A and one of B and takes 16 products, each
      // reading both operands from the staged tiles.
      return {2 / side, 2};
    case kernels::Scheme::SharedSum:
      // Per tile step a thread loads R words of A and S of B (the first band and S - 1 refills)
      // for 16 R S products. Per column group it reads its R sums from Cs, then for each of the
      // 16 terms one word of Bs and R of As for R products.
      return {(R + S) / (side * R * S), (R + side + side * R) / (side * R)};
    case kernels::Scheme::RegisterGlobal:
      // Per term a thread loads R words of A and S of B for R S products.
      return {(R + S) / (R * S), 0};
    case kernels::Scheme::RegisterShared:
    case kernels::Scheme::DoubleBuffered:
      // Per tile step a thread stages R words of A and S of B for 16 R S products; per term it
      // reads R words of As and S of Bs for R S products.
      return {(R + S) / (side * R * S), (R + S) / (R * S)};
    case kernels::Scheme::TransposedB:
      // Per term a thread loads R words of A, and stages S / 16 of B (16 S words per term for
      // the block's 256 threads), for R S products; it reads S words of Bt.
      return {(R + S / side) / (R * S), S / (R * S)};
    case kernels::Scheme::VectorTile: {
      // Per term a thread loads a word of A for each of its rows and the words of B of its
      // vectors, for the rows x those words products.
      const double rows = k.tile.rows, words = k.tile.columns();
      return {(rows + words) / (rows * words), 0};
    }
  }
  return {};
}

// Operations (a multiply-add is two) per byte of the traffic above; 0 where there is none.
constexpr double opsPerByte(double wordsPerMad) {
  return wordsPerMad > 0 ? 2 / (4 * wordsPerMad) : 0;
}

#endif
