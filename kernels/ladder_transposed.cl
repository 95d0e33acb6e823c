// Ladder step 7: step 6's 15 x 2 block, shaped for how the OpenCL CPU runtime vectorises. PoCL
// compiles each work-item's code before it runs a work-group as loops over its work-items, so
// what it vectorises is a work-item's own innermost loop: the loop over the terms. Step 6 reads B
// down a column there, a gather of one word from each of 8 rows per vector. Here each chunk of
// the block's columns of B is staged transposed in shared memory, Bt[column][term], so that the
// terms of a column lie side by side: the loop over a chunk's terms reads A's rows and Bt's
// columns as whole vectors, 16 terms wide (MM_VECTOR_LOOP), and keeps the 30 sums' partial
// vectors in registers until the chunk ends. A row of Bt has a word of padding, so that a warp's
// reads of Bt[tx + 16 j][k] fall in 16 banks apart on a GPU.
#define MM_LADDER_CHUNK 240  // terms per chunk: divides N = 480, 960, 1920 and 2400

MM_KERNEL mmLadderTransposed(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                             MM_GLOBAL int* MM_RESTRICT C, int nb) {
  enum { R = MM_ROW_BANDS(mmLadderTransposed), S = MM_COLUMN_GROUPS(mmLadderTransposed) };
  enum { K = MM_LADDER_CHUNK, W = 16 * S };
  MM_STATIC_ASSERT(K % 16 == 0, "a chunk is whole vectors of 16 terms");
  const int N = 16 * nb;
  const int tx = MM_TX, ty = MM_TY;
  const int row = 16 * R * MM_BY + ty;
  const int first = W * MM_BX;  // the block's first column
  MM_SHARED mm_word Bt[W][K + 1];
  mm_word sum[R][S];
  MM_SUMS_ZERO(sum)
  MM_KEEP_LOOP
  for (int chunk = 0; chunk < N; chunk += K) {
    // The chunk's K x W words of B: each thread its columns tx + 16 j, every 16th term from ty.
    MM_KEEP_LOOP
    for (int k = ty; k < K; k += 16) {
      MM_WRITTEN_OUT
      for (int j = 0; j < S; ++j)
        Bt[tx + 16 * j][k] = (mm_word)B[(chunk + k) * N + first + tx + 16 * j];
    }
    MM_BARRIER();
    MM_VECTOR_LOOP
    for (int k = 0; k < K; ++k) {
      mm_word a[R], b[S];
      MM_WRITTEN_OUT
      for (int i = 0; i < R; ++i) a[i] = (mm_word)A[(row + 16 * i) * N + chunk + k];
      MM_WRITTEN_OUT
      for (int j = 0; j < S; ++j) b[j] = Bt[tx + 16 * j][k];
      MM_SUMS_ADD(sum, a, b)
    }
    MM_BARRIER();
  }
  MM_SUMS_STORE(C, sum, row, first + tx, N)
}
