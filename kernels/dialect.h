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
// Sixteen unsigned words as one value, the width of an OpenCL CPU runtime's widest vectors:
// every lane one word (MM_SPLAT16), lane l of v (MM_LANE), read from and written to 16
// consecutive words of global memory, and lane by lane a + b, a * b and a word times a vector.
typedef uint16 mm_word16;
#define MM_SPLAT16(word) ((mm_word16)(word))
#define MM_LANE(v, l) ((v)[l])
#define MM_LOAD16(pointer) vload16(0, (MM_GLOBAL const unsigned int*)(pointer))
#define MM_STORE16(pointer, value) vstore16((value), 0, (MM_GLOBAL unsigned int*)(pointer))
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
// Sixteen words as one value: sixteen registers of a thread, read and written as four 16-byte
// accesses (the words start 64-byte aligned), with OpenCL's lane-by-lane operators.
struct mm_word16 {
  unsigned int w[16];
};
#define MM_LANE_BY_LANE(expression) \
  mm_word16 r_;                     \
  _Pragma("unroll") for (int l_ = 0; l_ < 16; ++l_) r_.w[l_] = (expression);
static __device__ __forceinline__ mm_word16 mm_splat16(unsigned int word) {
  MM_LANE_BY_LANE(word)
  return r_;
}
static __device__ __forceinline__ mm_word16 mm_load16(const void* pointer) {
  mm_word16 r_;
  _Pragma("unroll") for (int q = 0; q < 4; ++q) {
    const uint4 x = reinterpret_cast<const uint4*>(pointer)[q];
    r_.w[4 * q] = x.x, r_.w[4 * q + 1] = x.y, r_.w[4 * q + 2] = x.z, r_.w[4 * q + 3] = x.w;
  }
  return r_;
}
static __device__ __forceinline__ void mm_store16(void* pointer, const mm_word16& v) {
  _Pragma("unroll") for (int q = 0; q < 4; ++q) reinterpret_cast<uint4*>(pointer)[q] =
      make_uint4(v.w[4 * q], v.w[4 * q + 1], v.w[4 * q + 2], v.w[4 * q + 3]);
}
static __device__ __forceinline__ mm_word16 operator+(const mm_word16& a, const mm_word16& b) {
  MM_LANE_BY_LANE(a.w[l_] + b.w[l_])
  return r_;
}
static __device__ __forceinline__ mm_word16 operator*(const mm_word16& a, const mm_word16& b) {
  MM_LANE_BY_LANE(a.w[l_] * b.w[l_])
  return r_;
}
static __device__ __forceinline__ mm_word16 operator*(unsigned int a, const mm_word16& b) {
  MM_LANE_BY_LANE(a * b.w[l_])
  return r_;
}
static __device__ __forceinline__ mm_word16& operator+=(mm_word16& a, const mm_word16& b) {
  return a = a + b;
}
#undef MM_LANE_BY_LANE
#define MM_SPLAT16(word) mm_splat16(word)
#define MM_LANE(v, l) ((v).w[l])
#define MM_LOAD16(pointer) mm_load16(pointer)
#define MM_STORE16(pointer, value) mm_store16((pointer), (value))

#else
#error "kernels build as CUDA C++ or OpenCL C only"
#endif

// Loop shapes: a loop written out in full, or a loop kept as a loop.
#define MM_WRITTEN_OUT _Pragma("unroll")
#define MM_KEEP_LOOP _Pragma("unroll 1")

// 32-bit wrapping arithmetic: sums and products are taken in unsigned int, where wrapping is
// defined, and stored as int.
typedef unsigned int mm_word;

#endif
