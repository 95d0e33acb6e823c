// Algorithm 11: one element per thread; each tile step stages a 16x16 piece of A and of B in
// shared memory, held transposed ([tx][ty] filling), and every staged word serves 16 threads.
MM_KERNEL mnozenjeMatrica11(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                            MM_GLOBAL int* MM_RESTRICT C, int nb) {
  MM_SHARED int As[16][16];
  MM_SHARED int Bs[16][16];
  const int tx = MM_TX;
  const int ty = MM_TY;
  const int row = 16 * MM_BY + ty;
  const int col = 16 * MM_BX + tx;
  const int N = 16 * nb;
  mm_word sum = 0u;
  for (int m = 0; m < nb; ++m) {
    const int a = A[row * N + 16 * m + tx];
    const int b = B[(16 * m + ty) * N + col];
    As[tx][ty] = a;
    Bs[tx][ty] = b;
    MM_BARRIER();
    MM_WRITTEN_OUT
    for (int k = 0; k < 16; ++k) {
      sum += (mm_word)As[k][ty] * (mm_word)Bs[tx][k];
    }
    MM_BARRIER();
  }
  MM_BARRIER();
  C[row * N + col] = (int)sum;
}
