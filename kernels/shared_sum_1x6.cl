// Algorithm 16: the shared-sum scheme with R = 1, S = 6: a 16x96 region of C per block,
// a barrier after staging A and another after staging B, products written out (16 per column group,
// every group). Shared arrays: 8 planes, 8192 bytes.
MM_SHARED_SUM_KERNEL(mnozenjeMatrica1_6, MM_STAGING_BARRIER_EACH, MM_PRODUCTS_WRITTEN_OUT)
