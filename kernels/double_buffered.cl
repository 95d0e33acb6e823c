// The double-buffered scheme: the register-shared scheme with two sets of staging arrays. While
// the block computes from one set, it fills the other with the next tile step's operands, so that
// one barrier per tile step is enough: the set written in step m was last read in step m - 1, which
// the barrier ending that step closed, and it is read in step m + 1, after the barrier ending step
// m.
//
// A member is one line, MM_DOUBLE_BUFFERED_KERNEL(kernel), its R x S from its registry row.
#define MM_DOUBLE_BUFFERED_KERNEL(kernel)                                                  \
  MM_KERNEL kernel(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B, \
                   MM_GLOBAL int* MM_RESTRICT C, int nb) {                                 \
    enum { R = MM_ROW_BANDS(kernel), S = MM_COLUMN_GROUPS(kernel) };                       \
    MM_SHARED int As[2][16][16 * R + 1];                                                   \
    MM_SHARED int Bs[2][16][16 * S];                                                       \
    const int tx = MM_TX;                                                                  \
    const int ty = MM_TY;                                                                  \
    const int N = 16 * nb;                                                                 \
    const int r0 = 16 * R * MM_BY;                                                         \
    const int c0 = 16 * S * MM_BX;                                                         \
    mm_word sum[R][S];                                                                     \
    MM_SUMS_ZERO(sum)                                                                      \
    MM_WRITTEN_OUT                                                                         \
    for (int i = 0; i < R; ++i) As[0][tx][16 * i + ty] = A[(r0 + 16 * i + ty) * N + tx];   \
    MM_WRITTEN_OUT                                                                         \
    for (int j = 0; j < S; ++j) Bs[0][ty][16 * j + tx] = B[ty * N + c0 + 16 * j + tx];     \
    MM_BARRIER();                                                                          \
    MM_KEEP_LOOP                                                                           \
    for (int m = 0; m < nb; ++m) {                                                         \
      const int now = m & 1;                                                               \
      if (m + 1 < nb) {                                                                    \
        const int next = now ^ 1;                                                          \
        const int k0 = 16 * (m + 1);                                                       \
        MM_WRITTEN_OUT                                                                     \
        for (int i = 0; i < R; ++i) {                                                      \
          As[next][tx][16 * i + ty] = A[(r0 + 16 * i + ty) * N + k0 + tx];                 \
        }                                                                                  \
        MM_WRITTEN_OUT                                                                     \
        for (int j = 0; j < S; ++j)                                                        \
          Bs[next][ty][16 * j + tx] = B[(k0 + ty) * N + c0 + 16 * j + tx];                 \
      }                                                                                    \
      MM_SUMS_ADD_STAGED_TERMS(sum, As[now], Bs[now], tx, ty)                              \
      MM_BARRIER();                                                                        \
    }                                                                                      \
    MM_SUMS_STORE(C, sum, r0 + ty, c0 + tx, N)                                             \
  }
