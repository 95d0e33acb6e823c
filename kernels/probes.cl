// Probe kernels: not algorithms of the benchmark, but the device's own ceilings that the
// algorithms are set against. Each is written so that one resource bounds it: integer
// multiply-adds, global memory or shared memory. The work of one step is written out, so that it
// is exactly what kernels/probes.h says; the compute probes repeat their step `iterations` times,
// which the host raises until a launch takes long enough to time. Every probe stores what it
// computed, so that none of the work can be left out. Blocks are numbered row by row over a grid
// of any height.

#define MM_PROBE_BLOCK ((int)(MM_BY * MM_GRID_X + MM_BX))
#define MM_PROBE_THREAD (MM_PROBE_BLOCK * 256 + 16 * MM_TY + MM_TX)

// Integer multiply-add throughput: MM_PROBE_MAD_PAIRS independent pairs of chains, each step
// x = y * x + y, y = x * y + x, in wrapping unsigned arithmetic. The barrier at the end of each
// iteration costs a GPU next to nothing; a CPU runtime that runs the work-items of a block in a
// loop of its own then places that loop inside the iteration, where it becomes one vector loop
// over the work-items, as it does for the tile steps of the algorithms.
MM_KERNEL mmProbeIntegerMad(MM_GLOBAL int* MM_RESTRICT out, mm_word seed, int iterations) {
  const mm_word t = (mm_word)MM_PROBE_THREAD;
  mm_word x[MM_PROBE_MAD_PAIRS];
  mm_word y[MM_PROBE_MAD_PAIRS];
  MM_WRITTEN_OUT
  for (int p = 0; p < MM_PROBE_MAD_PAIRS; ++p) {
    x[p] = t + (mm_word)p;
    y[p] = seed ^ (mm_word)p;
  }
  MM_KEEP_LOOP
  for (int i = 0; i < iterations; ++i) {
    MM_WRITTEN_OUT
    for (int r = 0; r < MM_PROBE_MAD_ROUNDS; ++r) {
      MM_WRITTEN_OUT
      for (int p = 0; p < MM_PROBE_MAD_PAIRS; ++p) {
        x[p] = y[p] * x[p] + y[p];
        y[p] = x[p] * y[p] + x[p];
      }
    }
    MM_BARRIER();
  }
  mm_word sum = 0u;
  MM_WRITTEN_OUT
  for (int p = 0; p < MM_PROBE_MAD_PAIRS; ++p) sum += x[p] + y[p];
  out[MM_PROBE_THREAD] = (int)sum;
}

// The same chains held in 16-word vectors, for a device whose lanes are within a work-item: an
// OpenCL CPU runtime vectorises the loop above over its work-items at the width it prefers (8
// words here), below the widest it has, and a kernel written in 16-word vectors (ladder step 8)
// runs faster than that. Twelve pairs of vectors: enough chains to cover the multiply's latency,
// and within a CPU's 32 vector registers. On a GPU the vectors are 384 registers a thread and
// spill: the scalar form above measures it, and the ceiling is the faster of the two.
MM_KERNEL mmProbeIntegerMadVectors(MM_GLOBAL int* MM_RESTRICT out, mm_word seed, int iterations) {
  const mm_word t = (mm_word)MM_PROBE_THREAD;
  mm_word16 lanes;
  MM_WRITTEN_OUT
  for (int l = 0; l < 16; ++l) MM_LANE(lanes, l) = (mm_word)l;
  mm_word16 x[MM_PROBE_VECTOR_MAD_PAIRS];
  mm_word16 y[MM_PROBE_VECTOR_MAD_PAIRS];
  MM_WRITTEN_OUT
  for (int p = 0; p < MM_PROBE_VECTOR_MAD_PAIRS; ++p) {
    x[p] = MM_SPLAT16(16u * t + (mm_word)p) + lanes;
    y[p] = MM_SPLAT16(seed ^ (mm_word)p) + lanes;
  }
  MM_KEEP_LOOP
  for (int i = 0; i < iterations; ++i) {
    // A loop: written out, a GPU's compiler takes minutes over the spilled vectors.
    MM_KEEP_LOOP
    for (int r = 0; r < MM_PROBE_MAD_ROUNDS; ++r) {
      MM_WRITTEN_OUT
      for (int p = 0; p < MM_PROBE_VECTOR_MAD_PAIRS; ++p) {
        x[p] = y[p] * x[p] + y[p];
        y[p] = x[p] * y[p] + x[p];
      }
    }
  }
  mm_word16 sums = MM_SPLAT16(0u);
  MM_WRITTEN_OUT
  for (int p = 0; p < MM_PROBE_VECTOR_MAD_PAIRS; ++p) sums += x[p] + y[p];
  mm_word sum = 0u;
  MM_WRITTEN_OUT
  for (int l = 0; l < 16; ++l) sum += MM_LANE(sums, l);
  out[MM_PROBE_THREAD] = (int)sum;
}

// Global-memory bandwidth: a[i] = b[i] + q * c[i] over buffers of MM_PROBE_TRIAD_WORDS words per
// thread of the grid; neighbouring threads take neighbouring words.
MM_KERNEL mmProbeTriad(MM_GLOBAL int* MM_RESTRICT a, MM_GLOBAL const int* MM_RESTRICT b,
                       MM_GLOBAL const int* MM_RESTRICT c, mm_word q, int threads) {
  const int first = MM_PROBE_THREAD;
  MM_WRITTEN_OUT
  for (int w = 0; w < MM_PROBE_TRIAD_WORDS; ++w) {
    const int i = first + w * threads;
    a[i] = (int)((mm_word)b[i] + q * (mm_word)c[i]);
  }
}

// Shared-memory bandwidth: each block fills its planes, then every thread sums
// MM_PROBE_SHARED_READS_PER_ITERATION words of them per iteration. The 32 threads of a warp read 32
// different banks: a row of a plane is MM_PROBE_SHARED_PITCH words, 16 banks apart from the next.
// Odd iterations read 16 words further along each row, so that no iteration's reads can be
// taken for the last one's; one sum per plane keeps the additions off the critical path.
MM_KERNEL mmProbeShared(MM_GLOBAL int* MM_RESTRICT out, mm_word seed, int iterations) {
  MM_SHARED int S[MM_PROBE_SHARED_PLANES][16][MM_PROBE_SHARED_PITCH];
  const int tx = MM_TX;
  const int ty = MM_TY;
  MM_WRITTEN_OUT
  for (int p = 0; p < MM_PROBE_SHARED_PLANES; ++p) {
    MM_WRITTEN_OUT
    for (int w = 0; w < MM_PROBE_SHARED_PITCH; w += 16) {
      S[p][ty][w + tx] = (int)(seed + (mm_word)(p * 16 * MM_PROBE_SHARED_PITCH + w + tx));
    }
  }
  mm_word sums[MM_PROBE_SHARED_PLANES];
  MM_WRITTEN_OUT
  for (int p = 0; p < MM_PROBE_SHARED_PLANES; ++p) sums[p] = 0u;
  MM_KEEP_LOOP
  for (int i = 0; i < iterations; ++i) {
    MM_BARRIER();
    const int along = tx + 16 * (i & 1);
    MM_WRITTEN_OUT
    for (int s = 0; s < MM_PROBE_SHARED_SHIFTS; ++s) {
      MM_WRITTEN_OUT
      for (int p = 0; p < MM_PROBE_SHARED_PLANES; ++p) sums[p] += (mm_word)S[p][ty][along + s];
    }
  }
  mm_word sum = 0u;
  MM_WRITTEN_OUT
  for (int p = 0; p < MM_PROBE_SHARED_PLANES; ++p) sum += sums[p];
  out[MM_PROBE_THREAD] = (int)sum;
}

// The working-set sweep, read-modify-write as the Empirical Roofline Tool's kernel: each block
// owns 256 x `words` consecutive words, and each of `passes` passes reads and writes every one of
// them (a barrier ends a pass), so that a part small enough for a cache is served from it on the
// next pass. `contiguous` shares a block's words out for the device: on a CPU runtime, which runs
// a block's threads one after another, each thread takes a run of consecutive words and the
// block streams through its part; on a GPU neighbouring threads take neighbouring words, which
// a warp's requests then coalesce.
MM_KERNEL mmProbeSweep(MM_GLOBAL int* MM_RESTRICT a, mm_word q, int words, int passes,
                       int contiguous) {
  const int t = 16 * MM_TY + MM_TX;
  const int first = MM_PROBE_BLOCK * 256 * words + (contiguous ? t * words : t);
  const int step = contiguous ? 1 : 256;
  MM_KEEP_LOOP
  for (int p = 0; p < passes; ++p) {
    for (int w = 0; w < words; ++w) {
      const int i = first + w * step;
      a[i] = (int)((mm_word)a[i] * q + 1u);
    }
    MM_BARRIER();
  }
}
