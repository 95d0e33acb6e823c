// Algorithm 15: the shared-sum scheme with R = 1, S = 5: a 16x80 region of C per block,
// a barrier after staging A and another after staging B, products written out (16 per column group,
// every group). Shared arrays: 7 planes, 7168 bytes.
MM_KERNEL mnozenjeMatrica1_5(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                             MM_GLOBAL int* MM_RESTRICT C, int nb) {
  MM_SHARED int Cs[1 * 5][16][16];  // [1][5][16][16], sum (i, j) in plane 5 * i + j
  MM_SHARED int As[1][16][16];
  MM_SHARED int Bs[16][16];
  sharedSumProduct(A, B, C, nb, Cs, As, Bs, 1, 5, MM_STAGING_BARRIER_EACH, MM_PRODUCTS_WRITTEN_OUT);
}
