// The OpenCL C source of the seven kernels (dialect header first), embedded at build time.
#ifndef MATMUL_DEVICE_OPENCL_SOURCE_H
#define MATMUL_DEVICE_OPENCL_SOURCE_H

extern const char kOpenClKernelSource[];

#endif
