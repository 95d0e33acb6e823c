// The OpenCL C source of the kernel program, embedded at build time from the registry's files.
#ifndef MATMUL_DEVICE_OPENCL_SOURCE_H
#define MATMUL_DEVICE_OPENCL_SOURCE_H

// The whole program: the library below, then every registered kernel's source.
extern const char kOpenClKernelSource[];
// The library alone (the dialect, the registry's kernel shapes and the shared-sum scheme), for
// building kernel sources given at run time the same way.
extern const char kOpenClLibrarySource[];
// The library and every registered kernel, without the probe kernels of the ceilings.
extern const char kRegistrySource[];

#endif
