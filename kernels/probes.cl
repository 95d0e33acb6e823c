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

// The working-set sweep: each block owns 256 x `words` consecutive words, and each of `passes`
// passes goes over every one of them, so that a part small enough for a cache is served from it
// on the next pass. On a GPU (`streaming` 0) it is read-modify-write as the Empirical Roofline
// Tool's kernel: neighbouring threads take neighbouring words, which a warp's requests coalesce,
// and a barrier ends a pass. On a CPU runtime it reads, as a CPU's load benchmark does, with no
// barrier in the passes: such a runtime runs a barrier-free block's work-items one after another
// (or one vector of them after another), so the part is read whole by the first of them. In
// form 1 one work-item streams through it in 16-word vectors (a runtime that keeps a
// work-item's vectors, as PoCL); in form 2 sixteen work-items read it, neighbouring ones
// neighbouring words, each every sixteenth word (a runtime that makes a vector of the
// work-items, as Intel's). Four sums apart keep two loads a cycle in flight; each sum is
// written to a word only its own work-item reads, so that no load can be left out.
MM_KERNEL mmProbeSweep(MM_GLOBAL int* MM_RESTRICT a, mm_word q, int words, int passes,
                       int streaming) {
  const int t = 16 * MM_TY + MM_TX;
  MM_GLOBAL int* const part = a + MM_PROBE_BLOCK * 256 * words;
  if (streaming == 2) {
    if (t >= 16) return;
    mm_word s0 = q, s1 = 0u, s2 = 0u, s3 = 0u;
    const int vectors = 16 * words;
    MM_KEEP_LOOP
    for (int p = 0; p < passes; ++p) {
      MM_KEEP_LOOP
      for (int v = 0; v < vectors; v += 4) {
        s0 += (mm_word)part[16 * v + t];
        s1 += (mm_word)part[16 * v + 16 + t];
        s2 += (mm_word)part[16 * v + 32 + t];
        s3 += (mm_word)part[16 * v + 48 + t];
      }
    }
    part[t] = (int)(s0 + s1 + s2 + s3);
    return;
  }
  if (streaming == 1) {
    if (t != 0) return;
    mm_word16 s0 = MM_SPLAT16(q), s1 = MM_SPLAT16(0u), s2 = MM_SPLAT16(0u), s3 = MM_SPLAT16(0u);
    const int vectors = 16 * words;  // 256 words a vector of 16, four at a time
    MM_KEEP_LOOP
    for (int p = 0; p < passes; ++p) {
      MM_KEEP_LOOP
      for (int v = 0; v < vectors; v += 4) {
        s0 = s0 + MM_LOAD16(part + 16 * v);
        s1 = s1 + MM_LOAD16(part + 16 * v + 16);
        s2 = s2 + MM_LOAD16(part + 16 * v + 32);
        s3 = s3 + MM_LOAD16(part + 16 * v + 48);
      }
    }
    const mm_word16 s = s0 + s1 + s2 + s3;
    mm_word sum = 0u;
    MM_WRITTEN_OUT
    for (int l = 0; l < 16; ++l) sum += MM_LANE(s, l);
    part[0] = (int)sum;
    return;
  }
  MM_KEEP_LOOP
  for (int p = 0; p < passes; ++p) {
    for (int w = 0; w < words; ++w) {
      const int i = t + w * 256;
      part[i] = (int)((mm_word)part[i] * q + 1u);
    }
    MM_BARRIER();
  }
}
