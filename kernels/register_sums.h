// The register schemes' common parts: each thread keeps R x S sums in registers, sum[R][S], for the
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

// The R x S products of term k straight from global memory: A's rows row + 16 i, B's columns
// col + 16 j, rows N words long.
#define MM_SUMS_ADD_GLOBAL_TERM(sum, A, B, row, col, N, k)                               \
  {                                                                                      \
    mm_word a_[R], b_[S];                                                                \
    MM_WRITTEN_OUT                                                                       \
    for (int i_ = 0; i_ < R; ++i_) a_[i_] = (mm_word)(A)[((row) + 16 * i_) * (N) + (k)]; \
    MM_WRITTEN_OUT                                                                       \
    for (int j_ = 0; j_ < S; ++j_) b_[j_] = (mm_word)(B)[(k) * (N) + (col) + 16 * j_];   \
    MM_SUMS_ADD(sum, a_, b_)                                                             \
  }

// The R x S products of the 16 staged terms: As[k][16 i + ty] of A (transposed) and
// Bs[k][16 j + tx] of B.
#define MM_SUMS_ADD_STAGED_TERMS(sum, As, Bs, tx, ty)                          \
  MM_WRITTEN_OUT                                                               \
  for (int k_ = 0; k_ < 16; ++k_) {                                            \
    mm_word a_[R], b_[S];                                                      \
    MM_WRITTEN_OUT                                                             \
    for (int i_ = 0; i_ < R; ++i_) a_[i_] = (mm_word)(As)[k_][16 * i_ + (ty)]; \
    MM_WRITTEN_OUT                                                             \
    for (int j_ = 0; j_ < S; ++j_) b_[j_] = (mm_word)(Bs)[k_][16 * j_ + (tx)]; \
    MM_SUMS_ADD(sum, a_, b_)                                                   \
  }
