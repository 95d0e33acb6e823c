// Algorithm 22: the shared-sum scheme with R = 2, S = 2: a 32x32 region of C per block,
// one barrier after staging A and B, inner products as a plain loop of 16.
// Shared arrays: 7 planes, 7168 bytes.
MM_KERNEL mnozenjeMatrica2_2(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                             MM_GLOBAL int* MM_RESTRICT C, int nb) {
  MM_SHARED int Cs[2 * 2][16][16];  // [2][2][16][16], sum (i, j) in plane 2 * i + j
  MM_SHARED int As[2][16][16];
  MM_SHARED int Bs[16][16];
  sharedSumProduct(A, B, C, nb, Cs, As, Bs, 2, 2, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16);
}
