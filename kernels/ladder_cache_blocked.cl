// Ladder steps 5 and 6: the chunked scheme (kernels/chunked.cl), chunks of 240 terms. Step 5 is
// step 1's 6 x 3 with the chunks; step 6 takes the larger 15 x 2 block that the chunks make pay,
// since its 15 rows of A per chunk now come from cache.
MM_CHUNKED_KERNEL(mmLadderCacheBlocked, 240)
MM_CHUNKED_KERNEL(mmLadderWideBlocked, 240)
