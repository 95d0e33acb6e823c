// The host product: a plain triple loop, timed or not.
#ifndef MATMUL_HOST_CPU_PRODUCT_H
#define MATMUL_HOST_CPU_PRODUCT_H

// The host product with a plain triple loop, timed. C receives the result.
float multiplyOnCpu(const int* A, const int* B, int N, int* C);
// The same loop, untimed.
void plainProduct(const int* A, const int* B, int N, int* C);
// The same loop's time at N, in seconds, from its first columns, timed until budgetSeconds have
// passed (or every column): each column walks all of A and one column of B, so each costs what
// the others do, at this N and in this cache.
double estimatedProductSeconds(const int* A, const int* B, int N, double budgetSeconds = 0.2);

#endif
