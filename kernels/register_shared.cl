// The register-shared scheme: the register-global scheme's blocking with the operands staged in
// shared memory, the textbook GPU form. Per tile step the block stages its 16R x 16 piece of A,
// transposed (As[k][r], so that a term's R words are one row), and its 16 x 16S piece of B; every
// staged word then serves 16 threads. The rows of As are one word longer than the region, so that
// the transposing writes of a warp fall on different banks. Two barriers per tile step.
//
// A member is one line, MM_REGISTER_SHARED_KERNEL(kernel), its R x S from its registry row.
#define MM_REGISTER_SHARED_KERNEL(kernel)                                                        \
  MM_KERNEL kernel(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,       \
                   MM_GLOBAL int* MM_RESTRICT C, int nb) {                                       \
    enum { R = MM_ROW_BANDS(kernel), S = MM_COLUMN_GROUPS(kernel) };                             \
    MM_SHARED int As[16][16 * R + 1];                                                            \
    MM_SHARED int Bs[16][16 * S];                                                                \
    const int tx = MM_TX;                                                                        \
    const int ty = MM_TY;                                                                        \
    const int N = 16 * nb;                                                                       \
    const int r0 = 16 * R * MM_BY;                                                               \
    const int c0 = 16 * S * MM_BX;                                                               \
    mm_word sum[R][S];                                                                           \
    MM_SUMS_ZERO(sum)                                                                            \
    MM_KEEP_LOOP                                                                                 \
    for (int m = 0; m < nb; ++m) {                                                               \
      MM_WRITTEN_OUT                                                                             \
      for (int i = 0; i < R; ++i) As[tx][16 * i + ty] = A[(r0 + 16 * i + ty) * N + 16 * m + tx]; \
      MM_WRITTEN_OUT                                                                             \
      for (int j = 0; j < S; ++j) Bs[ty][16 * j + tx] = B[(16 * m + ty) * N + c0 + 16 * j + tx]; \
      MM_BARRIER();                                                                              \
      MM_SUMS_ADD_STAGED_TERMS(sum, As, Bs, tx, ty)                                              \
      MM_BARRIER();                                                                              \
    }                                                                                            \
    MM_SUMS_STORE(C, sum, r0 + ty, c0 + tx, N)                                                   \
  }
