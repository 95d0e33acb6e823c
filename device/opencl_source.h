// The OpenCL C source of the seven kernels (dialect header first), embedded at build time.
#ifndef MATMUL_DEVICE_OPENCL_SOURCE_H
#define MATMUL_DEVICE_OPENCL_SOURCE_H

extern const char kOpenClKernelSource[];
// The dialect header alone, for building other kernel sources the same way.
extern const char kOpenClDialectSource[];

#endif
