// A fast product for checking results when the run does not take the host product: the same
// wrapping int32 sums, cache-blocked in i-k-j order and split by rows over every core. Untimed.
#ifndef MATMUL_HOST_REFERENCE_PRODUCT_H
#define MATMUL_HOST_REFERENCE_PRODUCT_H

#include <vector>

// C = A B for NxN row-major matrices, on `threads` threads (0: one per core).
std::vector<int> referenceProduct(const int* A, const int* B, int N, unsigned threads = 0);

#endif
