// Ladder step 5: step 1 shaped for CPU devices, where a work-group runs as loops over its
// work-items. Without a barrier, each row of 16 work-items runs the whole sum before the next row
// starts, so every row streams its own pass over the block's columns of B, far more than a core's
// first-level cache holds. A barrier after every chunk of 240 terms makes all 16 rows finish a
// chunk before any starts the next one: the chunk's 240 x 48 words of B and 96 x 240 of A serve
// them all from cache. A GPU pays one barrier per chunk for it, and gains nothing.
#define MM_LADDER_CHUNK 240

MM_KERNEL mmLadderCacheBlocked(MM_GLOBAL const int* MM_RESTRICT A,
                               MM_GLOBAL const int* MM_RESTRICT B, MM_GLOBAL int* MM_RESTRICT C,
                               int nb) {
  enum { R = MM_ROW_BANDS(mmLadderCacheBlocked), S = MM_COLUMN_GROUPS(mmLadderCacheBlocked) };
  const int N = 16 * nb;
  const int row = 16 * R * MM_BY + MM_TY;
  const int col = 16 * S * MM_BX + MM_TX;
  mm_word sum[R][S];
  MM_WRITTEN_OUT
  for (int i = 0; i < R; ++i) {
    MM_WRITTEN_OUT
    for (int j = 0; j < S; ++j) sum[i][j] = 0u;
  }
  MM_KEEP_LOOP
  for (int chunk = 0; chunk < N; chunk += MM_LADDER_CHUNK) {
    const int end = chunk + MM_LADDER_CHUNK < N ? chunk + MM_LADDER_CHUNK : N;
    MM_KEEP_LOOP
    for (int k = chunk; k < end; ++k) {
      mm_word a[R], b[S];
      MM_WRITTEN_OUT
      for (int i = 0; i < R; ++i) a[i] = (mm_word)A[(row + 16 * i) * N + k];
      MM_WRITTEN_OUT
      for (int j = 0; j < S; ++j) b[j] = (mm_word)B[k * N + col + 16 * j];
      MM_WRITTEN_OUT
      for (int i = 0; i < R; ++i) {
        MM_WRITTEN_OUT
        for (int j = 0; j < S; ++j) sum[i][j] += a[i] * b[j];
      }
    }
    MM_BARRIER();
  }
  MM_WRITTEN_OUT
  for (int i = 0; i < R; ++i) {
    MM_WRITTEN_OUT
    for (int j = 0; j < S; ++j) C[(row + 16 * i) * N + col + 16 * j] = (int)sum[i][j];
  }
}
