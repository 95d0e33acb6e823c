// The host product: a plain triple loop, timed or not.
#ifndef MATMUL_HOST_CPU_PRODUCT_H
#define MATMUL_HOST_CPU_PRODUCT_H

// The host product with a plain triple loop, timed. C receives the result.
float multiplyOnCpu(const int* A, const int* B, int N, int* C);
// The same loop, untimed.
void plainProduct(const int* A, const int* B, int N, int* C);

#endif
