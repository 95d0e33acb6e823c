// Algorithm 26: the shared-sum scheme with R = 2, S = 6: a 32x96 region of C per block,
// one barrier after staging A and B, inner products as a plain loop of 16.
// Shared arrays: 15 planes, 15360 bytes.
MM_KERNEL mnozenjeMatrica2_6(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                             MM_GLOBAL int* MM_RESTRICT C, int nb) {
  MM_SHARED int Cs[2 * 6][16][16];  // [2][6][16][16], sum (i, j) in plane 6 * i + j
  MM_SHARED int As[2][16][16];
  MM_SHARED int Bs[16][16];
  sharedSumProduct(A, B, C, nb, Cs, As, Bs, 2, 6, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16);
}
