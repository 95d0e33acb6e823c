// The shared-sum scheme: each thread owns R x S elements of C (R row bands, S column groups) and
// keeps their running sums in the shared planes Cs for the whole product. Per tile step the R row
// bands of A are staged once and the 16-column band of B one column group at a time, refilled
// S - 1 times. All planes are indexed first by tx and filled at [tx][ty].
//
// A member is one line, MM_SHARED_SUM_KERNEL(kernel, staging barriers, inner products): R and S
// come from the kernel's registry row (MM_ROW_BANDS, MM_COLUMN_GROUPS), and every array of the
// scheme is sized from them. Cs holds the R * S planes numbered flat (the [R][S][16][16] array
// with plane S * i + j holding sum (i, j)), so that every plane index stays within the declared
// array; the R sums of one column group live in the member's private array of R words.
//
// Each member gets its own copy of the product, MM_SHARED_SUM_PRODUCT(kernel_product), called once
// with constant R, S and shape flags, so that every choice below is fixed at compile time. One
// function shared by members of different shapes would be compiled once for them all where the
// compiler does not inline it (PoCL does not), with R and S as run-time values: 2.5x slower
// there.

// Staging barriers: one after both staging writes, or one after A and one after B.
#define MM_ONE_STAGING_BARRIER 0
#define MM_STAGING_BARRIER_EACH 1
// Inner products: a plain loop of 16, or the 16 products (and the column groups) written out.
#define MM_LOOP_OF_16 0
#define MM_PRODUCTS_WRITTEN_OUT 1

// Adds the 16 products of column group j to the R sums of that group, in registers.
#define MM_GROUP_PRODUCTS(UNROLL)                                      \
  {                                                                    \
    MM_WRITTEN_OUT                                                     \
    for (int i = 0; i < R; ++i) s[i] = (mm_word)Cs[S * i + j][tx][ty]; \
    UNROLL                                                             \
    for (int k = 0; k < 16; ++k) {                                     \
      const mm_word b = (mm_word)Bs[tx][k];                            \
      MM_WRITTEN_OUT                                                   \
      for (int i = 0; i < R; ++i) s[i] += (mm_word)As[i][k][ty] * b;   \
    }                                                                  \
    MM_WRITTEN_OUT                                                     \
    for (int i = 0; i < R; ++i) Cs[S * i + j][tx][ty] = (int)s[i];     \
  }

// Column group j of one tile step, then the refill of Bs with group j + 1 between two barriers.
#define MM_COLUMN_GROUP(UNROLL)                                       \
  {                                                                   \
    MM_GROUP_PRODUCTS(UNROLL)                                         \
    if (j < S - 1) {                                                  \
      const int next = B[(16 * m + ty) * N + c0 + 16 * (j + 1) + tx]; \
      MM_BARRIER();                                                   \
      Bs[tx][ty] = next;                                              \
      MM_BARRIER();                                                   \
    }                                                                 \
  }

#define MM_SHARED_SUM_PRODUCT(name)                                                              \
  MM_DEVICE_FN void name(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B, \
                         MM_GLOBAL int* MM_RESTRICT C, const int nb,                             \
                         MM_SHARED_PTR int(*Cs)[16][16], MM_SHARED_PTR int(*As)[16][16],         \
                         MM_SHARED_PTR int(*Bs)[16], mm_word* s, const int R, const int S,       \
                         const int stagingBarriers, const int innerShape) {                      \
    const int tx = MM_TX;                                                                        \
    const int ty = MM_TY;                                                                        \
    const int N = 16 * nb;                                                                       \
    const int r0 = 16 * R * MM_BY;                                                               \
    const int c0 = 16 * S * MM_BX;                                                               \
                                                                                                 \
    MM_WRITTEN_OUT                                                                               \
    for (int p = 0; p < R * S; ++p) Cs[p][tx][ty] = 0;                                           \
    MM_BARRIER();                                                                                \
                                                                                                 \
    for (int m = 0; m < nb; ++m) {                                                               \
      MM_WRITTEN_OUT                                                                             \
      for (int i = 0; i < R; ++i) As[i][tx][ty] = A[(r0 + 16 * i + ty) * N + 16 * m + tx];       \
      if (stagingBarriers == MM_STAGING_BARRIER_EACH) MM_BARRIER();                              \
      Bs[tx][ty] = B[(16 * m + ty) * N + c0 + tx];                                               \
      MM_BARRIER();                                                                              \
                                                                                                 \
      if (innerShape == MM_PRODUCTS_WRITTEN_OUT) {                                               \
        MM_WRITTEN_OUT                                                                           \
        for (int j = 0; j < S; ++j) MM_COLUMN_GROUP(MM_WRITTEN_OUT)                              \
      } else {                                                                                   \
        for (int j = 0; j < S; ++j) MM_COLUMN_GROUP(MM_KEEP_LOOP)                                \
      }                                                                                          \
      MM_BARRIER();                                                                              \
    }                                                                                            \
                                                                                                 \
    MM_BARRIER();                                                                                \
    MM_WRITTEN_OUT                                                                               \
    for (int i = 0; i < R; ++i) {                                                                \
      MM_WRITTEN_OUT                                                                             \
      for (int j = 0; j < S; ++j) {                                                              \
        C[(r0 + 16 * i + ty) * N + c0 + 16 * j + tx] = Cs[S * i + j][tx][ty];                    \
      }                                                                                          \
    }                                                                                            \
  }

// The shared arrays of a member must fit in the 48 KiB of static shared memory a CUDA block may
// declare (OpenCL devices report their own limit when the program is built).
#define MM_SHARED_SUM_BYTES(R, S) (((R) * (S) + (R) + 1) * 16 * 16 * 4)
#define MM_STATIC_SHARED_LIMIT (48 * 1024)

// A member of the scheme: the kernel, with every array sized from its registry row.
#define MM_SHARED_SUM_KERNEL(kernel, stagingBarriers, innerShape)                             \
  MM_SHARED_SUM_PRODUCT(kernel##_product)                                                     \
  MM_STATIC_ASSERT(MM_SHARED_SUM_BYTES(MM_ROW_BANDS(kernel), MM_COLUMN_GROUPS(kernel)) <=     \
                       MM_STATIC_SHARED_LIMIT,                                                \
                   "the shared arrays of " #kernel                                            \
                   " exceed MM_STATIC_SHARED_LIMIT (48 KiB): R * S + R + 1 planes of 1 KiB"); \
  MM_KERNEL kernel(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,    \
                   MM_GLOBAL int* MM_RESTRICT C, int nb) {                                    \
    MM_SHARED int Cs[MM_ROW_BANDS(kernel) * MM_COLUMN_GROUPS(kernel)][16][16];                \
    MM_SHARED int As[MM_ROW_BANDS(kernel)][16][16];                                           \
    MM_SHARED int Bs[16][16];                                                                 \
    mm_word sums[MM_ROW_BANDS(kernel)];                                                       \
    kernel##_product(A, B, C, nb, Cs, As, Bs, sums, MM_ROW_BANDS(kernel),                     \
                     MM_COLUMN_GROUPS(kernel), stagingBarriers, innerShape);                  \
  }
