// Algorithm 15: the shared-sum scheme with R = 1, S = 5: a 16x80 region of C per block,
// a barrier after staging A and another after staging B, products written out (16 per column group,
// every group). Shared arrays: 7 planes, 7168 bytes.
MM_SHARED_SUM_KERNEL(mnozenjeMatrica1_5, MM_STAGING_BARRIER_EACH, MM_PRODUCTS_WRITTEN_OUT)
