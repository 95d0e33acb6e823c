// The kernel ladder's common parts: each thread keeps R x S sums in registers, sum[R][S], for the
// elements at rows row + 16 i and columns col + 16 j of C, with R and S the kernel's own constants
// (an enum from its registry row, so that every loop below is written out in full).

// Every sum to 0.
#define MM_SUMS_ZERO(sum)                            \
  MM_WRITTEN_OUT                                     \
  for (int i_ = 0; i_ < R; ++i_) {                   \
    MM_WRITTEN_OUT                                   \
    for (int j_ = 0; j_ < S; ++j_) sum[i_][j_] = 0u; \
  }

// The R x S products of one term: a[i] of A's rows, b[j] of B's columns.
#define MM_SUMS_ADD(sum, a, b)                                       \
  MM_WRITTEN_OUT                                                     \
  for (int i_ = 0; i_ < R; ++i_) {                                   \
    MM_WRITTEN_OUT                                                   \
    for (int j_ = 0; j_ < S; ++j_) sum[i_][j_] += (a)[i_] * (b)[j_]; \
  }

// The sums into C, whose rows are N words long.
#define MM_SUMS_STORE(C, sum, row, col, N)                               \
  MM_WRITTEN_OUT                                                         \
  for (int i_ = 0; i_ < R; ++i_) {                                       \
    MM_WRITTEN_OUT                                                       \
    for (int j_ = 0; j_ < S; ++j_) {                                     \
      (C)[((row) + 16 * i_) * (N) + (col) + 16 * j_] = (int)sum[i_][j_]; \
    }                                                                    \
  }
