// Algorithm 33: the shared-sum scheme with R = 3, S = 3: a 48x48 region of C per block,
// one barrier after staging A and B, inner products as a plain loop of 16.
// Shared arrays: 13 planes, 13312 bytes.
MM_SHARED_SUM_KERNEL(mnozenjeMatrica3_3, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16)
