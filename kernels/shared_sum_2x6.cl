// Algorithm 26: the shared-sum scheme with R = 2, S = 6: a 32x96 region of C per block,
// one barrier after staging A and B, inner products as a plain loop of 16.
// Shared arrays: 15 planes, 15360 bytes.
MM_SHARED_SUM_KERNEL(mnozenjeMatrica2_6, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16)
