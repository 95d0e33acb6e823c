// Algorithm 33: the shared-sum scheme with R = 3, S = 3: a 48x48 region of C per block,
// one barrier after staging A and B, inner products as a plain loop of 16.
// Shared arrays: 13 planes, 13312 bytes.
MM_KERNEL mnozenjeMatrica3_3(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B,
                             MM_GLOBAL int* MM_RESTRICT C, int nb) {
  MM_SHARED int Cs[3 * 3][16][16];  // [3][3][16][16], sum (i, j) in plane 3 * i + j
  MM_SHARED int As[3][16][16];
  MM_SHARED int Bs[16][16];
  sharedSumProduct(A, B, C, nb, Cs, As, Bs, 3, 3, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16);
}
