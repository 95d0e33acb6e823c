// Ladder step 2: step 1 with 4-wide loads of A. A thread's R rows of A are read four terms at a
// time (mm_word4, 16 aligned bytes: N is a multiple of 16), so that one load instruction brings
// what four did; B is read as before, a word per column group and term.
MM_KERNEL mmLadderVectors(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                          MM_GLOBAL int* MM_RESTRICT C, int nb) {
  enum { R = MM_ROW_BANDS(mmLadderVectors), S = MM_COLUMN_GROUPS(mmLadderVectors) };
  const int N = 16 * nb;
  const int row = 16 * R * MM_BY + MM_TY;
  const int col = 16 * S * MM_BX + MM_TX;
  mm_word sum[R][S];
  MM_SUMS_ZERO(sum)
  MM_KEEP_LOOP
  for (int k = 0; k < N; k += 4) {
    mm_word4 a[R];
    MM_WRITTEN_OUT
    for (int i = 0; i < R; ++i) a[i] = MM_LOAD4(A + (row + 16 * i) * N + k);
    MM_WRITTEN_OUT
    for (int q = 0; q < 4; ++q) {
      mm_word b[S];
      MM_WRITTEN_OUT
      for (int j = 0; j < S; ++j) b[j] = (mm_word)B[(k + q) * N + col + 16 * j];
      MM_WRITTEN_OUT
      for (int i = 0; i < R; ++i) {
        const mm_word ai = q == 0 ? a[i].x : q == 1 ? a[i].y : q == 2 ? a[i].z : a[i].w;
        MM_WRITTEN_OUT
        for (int j = 0; j < S; ++j) sum[i][j] += ai * b[j];
      }
    }
  }
  MM_SUMS_STORE(C, sum, row, col, N)
}
