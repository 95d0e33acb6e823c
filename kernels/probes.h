// The work of one thread of each probe kernel (kernels/probes.cl), shared by the kernels and the
// host that counts what they did. Plain macros: this header is read as C++, CUDA and OpenCL C.
#ifndef MATMUL_KERNELS_PROBES_H
#define MATMUL_KERNELS_PROBES_H

// Integer multiply-add: MM_PROBE_MAD_PAIRS independent pairs of chains, each pair taking
// 2 * MM_PROBE_MAD_ROUNDS multiply-adds per iteration.
#define MM_PROBE_MAD_PAIRS 8
#define MM_PROBE_MAD_ROUNDS 64
#define MM_PROBE_MADS_PER_ITERATION (2 * MM_PROBE_MAD_PAIRS * MM_PROBE_MAD_ROUNDS)
// The same chains in 16-word vectors: MM_PROBE_VECTOR_MAD_PAIRS pairs of them, 16 lanes each.
#define MM_PROBE_VECTOR_MAD_PAIRS 12
#define MM_PROBE_VECTOR_MADS_PER_ITERATION \
  (2 * 16 * MM_PROBE_VECTOR_MAD_PAIRS * MM_PROBE_MAD_ROUNDS)

// Global memory: a[i] = b[i] + q * c[i] on MM_PROBE_TRIAD_WORDS elements per thread, three words
// moved per element.
#define MM_PROBE_TRIAD_WORDS 8

// Shared memory: a block fills MM_PROBE_SHARED_PLANES planes of 16 x MM_PROBE_SHARED_PITCH words
// and each thread then reads MM_PROBE_SHARED_PLANES * MM_PROBE_SHARED_SHIFTS of them per
// iteration.
#define MM_PROBE_SHARED_PLANES 8
#define MM_PROBE_SHARED_SHIFTS 16
#define MM_PROBE_SHARED_PITCH 48
#define MM_PROBE_SHARED_WORDS (MM_PROBE_SHARED_PLANES * 16 * MM_PROBE_SHARED_PITCH)
#define MM_PROBE_SHARED_READS_PER_ITERATION (MM_PROBE_SHARED_PLANES * MM_PROBE_SHARED_SHIFTS)

#endif
