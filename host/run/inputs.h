// The run's three host matrices: page-locked, allocated and filled once, borrowed by every
// measurement, released at the end.
#ifndef MATMUL_HOST_RUN_INPUTS_H
#define MATMUL_HOST_RUN_INPUTS_H

struct Inputs {
  int N = 0;
  int* A = nullptr;
  int* B = nullptr;
  int* C = nullptr;  // every measurement's destination
};

// Allocates A, B and C (N*N int32 each, under the call checks) and fills them from rand seeded
// with seed: A and B with 0..1023, alternately in row-major order, C with zeros.
Inputs prepareInputs(int N, unsigned seed);

// Releases the three matrices; their results are not examined.
void releaseInputs(const Inputs& inputs);

#endif
