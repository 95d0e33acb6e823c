// The register-global scheme: register blocking, operands straight from global memory. Each thread
// keeps the R x S sums of its elements of C in registers: rows 16 i + ty and columns 16 j + tx of
// the block's region. Per term k it loads R words of A (shared by the 16 threads of a row) and S of
// B (neighbouring threads on neighbouring words), and takes R * S products: the loads per
// product fall from 2 to (R + S) / (R S). No shared arrays, no barrier.
//
// A member is one line, MM_REGISTER_GLOBAL_KERNEL(kernel), its R x S from its registry row.
#define MM_REGISTER_GLOBAL_KERNEL(kernel)                                                  \
  MM_KERNEL kernel(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B, \
                   MM_GLOBAL int* MM_RESTRICT C, int nb) {                                 \
    enum { R = MM_ROW_BANDS(kernel), S = MM_COLUMN_GROUPS(kernel) };                       \
    const int N = 16 * nb;                                                                 \
    const int row = 16 * R * MM_BY + MM_TY;                                                \
    const int col = 16 * S * MM_BX + MM_TX;                                                \
    mm_word sum[R][S];                                                                     \
    MM_SUMS_ZERO(sum)                                                                      \
    MM_KEEP_LOOP                                                                           \
    for (int k = 0; k < N; ++k) {                                                          \
      MM_SUMS_ADD_GLOBAL_TERM(sum, A, B, row, col, N, k)                                   \
    }                                                                                      \
    MM_SUMS_STORE(C, sum, row, col, N)                                                     \
  }
