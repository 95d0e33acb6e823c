// Ladder step 8: the division written in the vectors an OpenCL CPU runtime runs. PoCL compiles a
// work-item's code as it is written and runs a work-group as loops over its work-items; it does
// not pack work-items into lanes, and its vectoriser, left to itself, takes 8-word vectors and
// gathers B down a column (step 6); forced to 16 lanes over the terms, it sums the lanes at
// every chunk's end (step 7). Here each thread holds a tile of 2 rows by 48 consecutive
// columns of C as 2 x 3 sums of 16-word vectors (mm_word16), the microkernel of a CPU GEMM:
// per term it reads B's 48 words as three vectors, broadcasts each row's word of A, and takes
// six vector multiply-adds, with no reduction across lanes. The block's region is
// 240 x 96, 240 tiles for 256 threads; the last 16 idle. The block keeps in step through
// chunks of 48 terms with a barrier after each, so that a CPU device's work-item loops take
// B's 48 x 96 words of a chunk from its first-level cache. On a GPU the same code is 96 sums
// and 48 words of B in a thread's registers, and a warp's reads of A fall in 16 rows at once.
#define MM_TILE_ROWS 2     // rows of C per thread
#define MM_TILE_VECTORS 3  // 16-word vectors per row of a thread's tile
#define MM_TILE_CHUNK 48   // terms per chunk: divides N = 480, 960, 1920 and 2400

MM_KERNEL mmLadderVectorTile(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                             MM_GLOBAL int* MM_RESTRICT C, int nb) {
  enum { R = MM_ROW_BANDS(mmLadderVectorTile), S = MM_COLUMN_GROUPS(mmLadderVectorTile) };
  enum { TR = MM_TILE_ROWS, TV = MM_TILE_VECTORS, K = MM_TILE_CHUNK };
  enum { ACROSS = S / TV, TILES = (16 * R / TR) * ACROSS };  // tiles across, and in the region
  MM_STATIC_ASSERT(16 * R % TR == 0 && S % TV == 0, "the region divides into whole tiles");
  MM_STATIC_ASSERT(TILES <= 256, "a tile for each working thread");
  const int N = 16 * nb;
  const int t = 16 * MM_TY + MM_TX;
  const int working = t < TILES;
  // Neighbouring threads take neighbouring tiles along a row: they share A's words. An idle
  // thread's tile is the region's first. (Worked out under the branch: a division of a selected
  // value leaves LLVM's freeze, which Oclgrind's uninitialised-read check cannot interpret.)
  int down = 0, across = 0;
  if (working) down = t / ACROSS, across = t - ACROSS * down;
  const int row = 16 * R * MM_BY + TR * down;
  const int column = 16 * S * MM_BX + 16 * TV * across;
  MM_GLOBAL const int* const a = A + row * N;
  MM_GLOBAL const int* const b = B + column;
  mm_word16 sum[TR][TV];
  MM_WRITTEN_OUT
  for (int i = 0; i < TR; ++i) {
    MM_WRITTEN_OUT
    for (int j = 0; j < TV; ++j) sum[i][j] = MM_SPLAT16(0u);
  }
  MM_KEEP_LOOP
  for (int chunk = 0; chunk < N; chunk += K) {
    if (working) {
      MM_KEEP_LOOP
      for (int k = chunk; k < chunk + K; ++k) {
        mm_word16 bk[TV];
        MM_WRITTEN_OUT
        for (int j = 0; j < TV; ++j) bk[j] = MM_LOAD16(b + k * N + 16 * j);
        MM_WRITTEN_OUT
        for (int i = 0; i < TR; ++i) {
          const mm_word ai = (mm_word)a[i * N + k];
          MM_WRITTEN_OUT
          for (int j = 0; j < TV; ++j) sum[i][j] += ai * bk[j];
        }
      }
    }
    MM_BARRIER();
  }
  if (working) {
    MM_WRITTEN_OUT
    for (int i = 0; i < TR; ++i) {
      MM_WRITTEN_OUT
      for (int j = 0; j < TV; ++j) MM_STORE16(C + (row + i) * N + column + 16 * j, sum[i][j]);
    }
  }
}
