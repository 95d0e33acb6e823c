// Algorithm 1: one thread per element of C, every operand read from global memory, no shared
// arrays and no barrier.
MM_KERNEL mnozenjeMatrica1(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                           MM_GLOBAL int* MM_RESTRICT C, int strideAC, int strideB, int termCount) {
  const int row = 16 * MM_BY + MM_TY;
  const int col = 16 * MM_BX + MM_TX;
  mm_word sum = 0u;
  MM_KEEP_LOOP
  for (int k = 0; k < termCount; ++k) {
    sum += (mm_word)A[row * strideAC + k] * (mm_word)B[k * strideB + col];
  }
  C[row * strideAC + col] = (int)sum;
}
