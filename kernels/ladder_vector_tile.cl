// The vector-tile scheme: the division written in the vectors an OpenCL CPU runtime runs, the
// microkernel of a CPU GEMM. PoCL compiles a work-item's code as it is written and runs a
// work-group as loops over its work-items; it does not pack work-items into lanes, and its
// vectoriser, left to itself, takes 8-word vectors and gathers B down a column (ladder step 6);
// forced to 16 lanes over the terms, it sums the lanes at every chunk's end (step 7). Here each
// thread holds a tile of TR rows by TV vectors of W consecutive columns of C as TR x TV sums of
// W-word vectors (MM_WORDS): per term it reads B's TV x W words as TV vectors, broadcasts each
// row's word of A and takes TR x TV vector multiply-adds, with no reduction across lanes; U terms
// are written out per step of the loop. Neighbouring threads take neighbouring tiles along a row
// of the block's region (16 R x 16 S), so they share A's words; threads beyond the region's tiles
// idle. The block keeps in step through chunks of K terms with a barrier after each, so that a
// CPU device's work-item loops take B's words of a chunk from its first-level cache. On a GPU the
// same code keeps TR x TV x W sums and TV x W words of B in a thread's registers.
//
// A member is one line, MM_VECTOR_TILE_KERNEL(kernel, TR, TV, W, U, K): its R x S from its
// registry row, W 4, 8 or 16, U dividing K and K dividing N, each a whole number (the explored
// space and the host's tables read them from the line). Ladder step 8 is
// MM_VECTOR_TILE_KERNEL(kernel, 2, 3, 16, 1, 48) in a region of 240 x 96: 240 tiles for 256
// threads.
//
// The idle threads' tile is the region's first: their row and column are worked out under the
// branch (a division of a selected value leaves LLVM's freeze, which Oclgrind's
// uninitialised-read check cannot interpret).
#define MM_VECTOR_TILE_KERNEL(kernel, tileRows, tileVectors, width, unroll, chunkTerms)            \
  MM_KERNEL kernel(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,         \
                   MM_GLOBAL int* MM_RESTRICT C, int nb) {                                         \
    enum { R = MM_ROW_BANDS(kernel), S = MM_COLUMN_GROUPS(kernel) };                               \
    enum { TR = (tileRows), TV = (tileVectors), W = (width), U = (unroll) };                       \
    enum { K = (chunkTerms), ACROSS = 16 * S / (TV * W) };                                         \
    enum { TILES = (16 * R / TR) * ACROSS };                                                       \
    MM_STATIC_ASSERT(16 * R % TR == 0 && 16 * S % (TV * W) == 0, "whole tiles in the region");     \
    MM_STATIC_ASSERT(TILES <= 256, "a tile for each working thread");                              \
    MM_STATIC_ASSERT(K % U == 0, "whole steps in a chunk");                                        \
    const int N = 16 * nb;                                                                         \
    const int t = 16 * MM_TY + MM_TX;                                                              \
    const int working = t < TILES;                                                                 \
    int down = 0, across = 0;                                                                      \
    if (working) down = t / ACROSS, across = t - ACROSS * down;                                    \
    const int row = 16 * R * MM_BY + TR * down;                                                    \
    const int column = 16 * S * MM_BX + TV * W * across;                                           \
    MM_WORDS(width) sum[TR][TV];                                                                   \
    MM_WRITTEN_OUT                                                                                 \
    for (int i = 0; i < TR; ++i) {                                                                 \
      MM_WRITTEN_OUT                                                                               \
      for (int j = 0; j < TV; ++j) sum[i][j] = MM_SPLAT(width, 0u);                                \
    }                                                                                              \
    MM_KEEP_LOOP                                                                                   \
    for (int chunk = 0; chunk < N; chunk += K) {                                                   \
      if (working) {                                                                               \
        MM_KEEP_LOOP                                                                               \
        for (int k = chunk; k < chunk + K; k += U) {                                               \
          MM_WRITTEN_OUT                                                                           \
          for (int u = 0; u < U; ++u) {                                                            \
            MM_WORDS(width) bk[TV];                                                                \
            MM_WRITTEN_OUT                                                                         \
            for (int j = 0; j < TV; ++j) bk[j] = MM_LOAD(width, B + (k + u) * N + column + W * j); \
            MM_WRITTEN_OUT                                                                         \
            for (int i = 0; i < TR; ++i) {                                                         \
              const mm_word ai = (mm_word)A[(row + i) * N + k + u];                                \
              MM_WRITTEN_OUT                                                                       \
              for (int j = 0; j < TV; ++j) sum[i][j] += ai * bk[j];                                \
            }                                                                                      \
          }                                                                                        \
        }                                                                                          \
      }                                                                                            \
      MM_BARRIER();                                                                                \
    }                                                                                              \
    if (working) {                                                                                 \
      MM_WRITTEN_OUT                                                                               \
      for (int i = 0; i < TR; ++i) {                                                               \
        MM_WRITTEN_OUT                                                                             \
        for (int j = 0; j < TV; ++j)                                                               \
          MM_STORE(width, C + (row + i) * N + column + W * j, sum[i][j]);                          \
      }                                                                                            \
    }                                                                                              \
  }
