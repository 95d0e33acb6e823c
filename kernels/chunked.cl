// The chunked scheme: register blocking from global memory shaped for CPU devices, where a
// work-group runs as loops over its work-items. Without a barrier, each row of 16 work-items runs
// its whole sum before the next row starts, so every row streams its own pass over the block's
// columns of B, far more than a core's first-level cache holds. A barrier after every chunk of
// terms makes all 16 rows finish a chunk before any starts the next one: the chunk's words of A
// and B serve them all from cache. A GPU pays one barrier per chunk for it, and gains nothing.
//
// A member is one line, MM_CHUNKED_KERNEL(kernel, chunkTerms): its R x S from its registry row,
// and the chunk's length in terms as a whole number (not a macro: the explored space reads it from
// the line).
//
// The member's whole body is the macro's, so that its sums are one array of constant size in
// the kernel itself: passed to a function instead, PoCL kept them in memory across the barriers
// and ran at half the speed.
#define MM_CHUNKED_KERNEL(kernel, chunkTerms)                                              \
  MM_KERNEL kernel(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B, \
                   MM_GLOBAL int* MM_RESTRICT C, int nb) {                                 \
    enum { R = MM_ROW_BANDS(kernel), S = MM_COLUMN_GROUPS(kernel) };                       \
    const int N = 16 * nb;                                                                 \
    const int row = 16 * R * MM_BY + MM_TY;                                                \
    const int col = 16 * S * MM_BX + MM_TX;                                                \
    mm_word sum[R][S];                                                                     \
    MM_SUMS_ZERO(sum)                                                                      \
    MM_KEEP_LOOP                                                                           \
    for (int chunk = 0; chunk < N; chunk += (chunkTerms)) {                                \
      const int end = chunk + (chunkTerms) < N ? chunk + (chunkTerms) : N;                 \
      MM_KEEP_LOOP                                                                         \
      for (int k = chunk; k < end; ++k) {                                                  \
        MM_SUMS_ADD_GLOBAL_TERM(sum, A, B, row, col, N, k)                                 \
      }                                                                                    \
      MM_BARRIER();                                                                        \
    }                                                                                      \
    MM_SUMS_STORE(C, sum, row, col, N)                                                     \
  }
