// Algorithm 16: the shared-sum scheme with R = 1, S = 6: a 16x96 region of C per block,
// a barrier after staging A and another after staging B, products written out (16 per column group,
// every group). Shared arrays: 8 planes, 8192 bytes.
MM_KERNEL mnozenjeMatrica1_6(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                             MM_GLOBAL int* MM_RESTRICT C, int nb) {
  MM_SHARED int Cs[1 * 6][16][16];  // [1][6][16][16], sum (i, j) in plane 6 * i + j
  MM_SHARED int As[1][16][16];
  MM_SHARED int Bs[16][16];
  sharedSumProduct(A, B, C, nb, Cs, As, Bs, 1, 6, MM_STAGING_BARRIER_EACH, MM_PRODUCTS_WRITTEN_OUT);
}
