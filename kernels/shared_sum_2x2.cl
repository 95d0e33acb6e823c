// Algorithm 22: the shared-sum scheme with R = 2, S = 2: a 32x32 region of C per block,
// one barrier after staging A and B, inner products as a plain loop of 16.
// Shared arrays: 7 planes, 7168 bytes.
MM_SHARED_SUM_KERNEL(mnozenjeMatrica2_2, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16)
