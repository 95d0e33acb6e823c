// Neutral names for the few things the kernels need from their language, so that one kernel
// source compiles with nvcc (CUDA C++) and builds as OpenCL C. Nothing here redefines a keyword of
// either language.
#ifndef MATMUL_KERNELS_DIALECT_H
#define MATMUL_KERNELS_DIALECT_H

#if defined(__OPENCL_C_VERSION__) || defined(__OPENCL_VERSION__)

#define MM_KERNEL __kernel void __attribute__((reqd_work_group_size(16, 16, 1)))
#define MM_GLOBAL __global
#define MM_SHARED __local
#define MM_SHARED_PTR __local
#define MM_DEVICE_FN static inline __attribute__((always_inline))
#define MM_BARRIER() barrier(CLK_LOCAL_MEM_FENCE)
#define MM_TX ((int)get_local_id(0))
#define MM_TY ((int)get_local_id(1))
#define MM_BX ((int)get_group_id(0))
#define MM_BY ((int)get_group_id(1))
#define MM_GRID_X ((int)get_num_groups(0))
// Not restrict here: Oclgrind cannot run the alias scopes it leaves in inlined code, and on
// PoCL it made no measurable difference.
#define MM_RESTRICT
#define MM_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
// Four unsigned words read together from 16 aligned bytes of global memory; members x, y, z, w.
typedef uint4 mm_word4;
#define MM_LOAD4(pointer) vload4(0, (MM_GLOBAL const unsigned int*)(pointer))
// W unsigned words as one value (W = 4, 8 or 16, a literal), up to the width of an OpenCL CPU
// runtime's widest vectors: the type (MM_WORDS), every lane one word (MM_SPLAT), read from and
// written to W consecutive words of global memory, and lane by lane a + b, a * b and a word times
// a vector. Sixteen words are mm_word16, lane l of v MM_LANE.
#define MM_CAT_(a, b) a##b
#define MM_CAT(a, b) MM_CAT_(a, b)
#define MM_WORDS(width) MM_CAT(uint, width)
#define MM_SPLAT(width, word) ((MM_WORDS(width))(word))
#define MM_LOAD(width, pointer) MM_CAT(vload, width)(0, (MM_GLOBAL const unsigned int*)(pointer))
#define MM_STORE(width, p, value) MM_CAT(vstore, width)((value), 0, (MM_GLOBAL unsigned int*)(p))
typedef uint16 mm_word16;
#define MM_LANE(v, l) ((v)[l])
// A loop for the compiler to vectorise 16 iterations wide (an OpenCL CPU runtime's loop over a
// work-item's terms); a GPU keeps it a loop, and so does the simulator (the backend defines
// MM_SIMULATOR for Oclgrind, which lacks the vector code's reduction intrinsics).
#ifdef MM_SIMULATOR
#define MM_VECTOR_LOOP _Pragma("unroll 1")
#else
#define MM_VECTOR_LOOP _Pragma("clang loop vectorize_width(16)")
#endif

#elif defined(__CUDACC__)

#define MM_KERNEL extern "C" __global__ void __launch_bounds__(256)
#define MM_GLOBAL
#define MM_SHARED __shared__
#define MM_SHARED_PTR
#define MM_DEVICE_FN static __device__ __forceinline__
#define MM_BARRIER() __syncthreads()
#define MM_TX ((int)threadIdx.x)
#define MM_TY ((int)threadIdx.y)
#define MM_BX ((int)blockIdx.x)
#define MM_BY ((int)blockIdx.y)
#define MM_GRID_X ((int)gridDim.x)
#define MM_RESTRICT __restrict__
#define MM_STATIC_ASSERT(condition, message) static_assert(condition, message)
typedef uint4 mm_word4;
#define MM_LOAD4(pointer) (*reinterpret_cast<const uint4*>(pointer))
#define MM_VECTOR_LOOP _Pragma("unroll 1")
// W words as one value: W registers of a thread, read and written as W / 4 16-byte accesses
// (the words start 16-byte aligned), with OpenCL's lane-by-lane operators.
template <int W>
struct mm_words {
  static_assert(W % 4 == 0, "whole 16-byte accesses");
  unsigned int w[W];
};
#define MM_LANE_BY_LANE(expression) \
  mm_words<W> r_;                   \
  _Pragma("unroll") for (int l_ = 0; l_ < W; ++l_) r_.w[l_] = (expression);
template <int W>
static __device__ __forceinline__ mm_words<W> mm_splat(unsigned int word) {
  MM_LANE_BY_LANE(word)
  return r_;
}
template <int W>
static __device__ __forceinline__ mm_words<W> mm_load(const void* pointer) {
  mm_words<W> r_;
  _Pragma("unroll") for (int q = 0; q < W / 4; ++q) {
    const uint4 x = reinterpret_cast<const uint4*>(pointer)[q];
    r_.w[4 * q] = x.x, r_.w[4 * q + 1] = x.y, r_.w[4 * q + 2] = x.z, r_.w[4 * q + 3] = x.w;
  }
  return r_;
}
template <int W>
static __device__ __forceinline__ void mm_store(void* pointer, const mm_words<W>& v) {
  _Pragma("unroll") for (int q = 0; q < W / 4; ++q) reinterpret_cast<uint4*>(pointer)[q] =
      make_uint4(v.w[4 * q], v.w[4 * q + 1], v.w[4 * q + 2], v.w[4 * q + 3]);
}
template <int W>
static __device__ __forceinline__ mm_words<W> operator+(const mm_words<W>& a,
                                                        const mm_words<W>& b) {
  MM_LANE_BY_LANE(a.w[l_] + b.w[l_])
  return r_;
}
template <int W>
static __device__ __forceinline__ mm_words<W> operator*(const mm_words<W>& a,
                                                        const mm_words<W>& b) {
  MM_LANE_BY_LANE(a.w[l_] * b.w[l_])
  return r_;
}
template <int W>
static __device__ __forceinline__ mm_words<W> operator*(unsigned int a, const mm_words<W>& b) {
  MM_LANE_BY_LANE(a * b.w[l_])
  return r_;
}
template <int W>
static __device__ __forceinline__ mm_words<W>& operator+=(mm_words<W>& a, const mm_words<W>& b) {
  return a = a + b;
}
#undef MM_LANE_BY_LANE
#define MM_WORDS(width) mm_words<width>
#define MM_SPLAT(width, word) mm_splat<width>(word)
#define MM_LOAD(width, pointer) mm_load<width>(pointer)
#define MM_STORE(width, pointer, value) mm_store<width>((pointer), (value))
typedef mm_words<16> mm_word16;
#define MM_LANE(v, l) ((v).w[l])

#else
#error "kernels build as CUDA C++ or OpenCL C only"
#endif

#define MM_SPLAT16(word) MM_SPLAT(16, word)
#define MM_LOAD16(pointer) MM_LOAD(16, pointer)
#define MM_STORE16(pointer, value) MM_STORE(16, pointer, value)

// Loop shapes: a loop written out in full, or a loop kept as a loop.
#define MM_WRITTEN_OUT _Pragma("unroll")
#define MM_KEEP_LOOP _Pragma("unroll 1")

// 32-bit wrapping arithmetic: sums and products are taken in unsigned int, where wrapping is
// defined, and stored as int.
typedef unsigned int mm_word;

#endif
