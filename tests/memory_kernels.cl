// Small kernels whose memory requests can be worked out on paper, for the counting tests: not
// registered. Each has the tiled kernels' parameters and a 16x16 region. The 32 threads of a
// warp are two rows of 16 (ty even and odd, tx 0 to 15); `lane` is a thread's place in its
// warp, 0 to 31. Each kernel makes one request per warp at the site under test, and stores to C
// at its own place, C[g].

#define MM_MEMORY_CASE_HEAD                                          \
  const int lane = (MM_TY % 2) * 16 + MM_TX;                         \
  const int g = (16 * MM_BY + MM_TY) * 16 * nb + 16 * MM_BX + MM_TX; \
  (void)B;

// Global loads: A at a pattern of the lane.
#define MM_GLOBAL_CASE(name, index)                                                      \
  MM_KERNEL name(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B, \
                 MM_GLOBAL int* MM_RESTRICT C, int nb) {                                 \
    MM_MEMORY_CASE_HEAD                                                                  \
    C[g] = A[index];                                                                     \
  }

// Shared memory: S filled at consecutive words (one store per thread), then read at a pattern.
#define MM_SHARED_CASE(name, index)                                                      \
  MM_KERNEL name(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B, \
                 MM_GLOBAL int* MM_RESTRICT C, int nb) {                                 \
    MM_SHARED int S[1024];                                                               \
    MM_MEMORY_CASE_HEAD                                                                  \
    S[16 * MM_TY + MM_TX] = A[0];                                                        \
    MM_BARRIER();                                                                        \
    C[g] = S[index];                                                                     \
  }

MM_GLOBAL_CASE(globalOneWord, 0)
MM_GLOBAL_CASE(globalConsecutive, lane)
MM_GLOBAL_CASE(globalMisaligned, lane + 1)
MM_GLOBAL_CASE(globalStride2, 2 * lane)
MM_GLOBAL_CASE(globalStride32, 32 * lane)

MM_SHARED_CASE(sharedOneWord, 0)
MM_SHARED_CASE(sharedConsecutive, lane)
MM_SHARED_CASE(sharedStride2, 2 * lane)
MM_SHARED_CASE(sharedStride16, 16 * lane)
MM_SHARED_CASE(sharedStride32, 32 * lane)
MM_SHARED_CASE(sharedPadded, 17 * lane)
MM_SHARED_CASE(sharedPairs, lane / 2)

// A 16x16 tile written transposed, T[tx][ty], as the tiled kernel stages its operands.
MM_KERNEL sharedTransposedWrite(MM_GLOBAL const int* MM_RESTRICT A,
                                MM_GLOBAL const int* MM_RESTRICT B, MM_GLOBAL int* MM_RESTRICT C,
                                int nb) {
  MM_SHARED int T[16][16];
  MM_MEMORY_CASE_HEAD(void) lane;
  T[MM_TX][MM_TY] = A[0];
  MM_BARRIER();
  C[g] = T[MM_TY][MM_TX];
}
