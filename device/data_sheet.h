// The data sheet's integer multiply-add peak of a device, in GOP/s (a multiply-add is two
// operations), from what the device reports of itself.
#ifndef MATMUL_DEVICE_DATA_SHEET_H
#define MATMUL_DEVICE_DATA_SHEET_H

namespace gpu {

// An NVIDIA GPU: 64 32-bit multiply-adds per clock per multiprocessor (the CUDA C++ Programming
// Guide's throughput table of arithmetic instructions, 32-bit integer multiply-add, for compute
// capabilities 7.5 to 9.0).
constexpr double cudaDataSheetIntegerGops(unsigned multiprocessors, unsigned clockMHz) {
  return double(multiprocessors) * clockMHz * 64 * 2 / 1000;
}

// An OpenCL CPU device: each compute unit (a core) issues one native-width 32-bit vector
// multiply and one add per cycle (vpmulld's reciprocal throughput is 1 on current Intel and AMD
// cores: Agner Fog's instruction tables, uops.info), that is one multiply-add per lane per cycle,
// the lanes being CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, at CL_DEVICE_MAX_CLOCK_FREQUENCY. 0 where
// the device reports no width.
constexpr double cpuDataSheetIntegerGops(unsigned computeUnits, unsigned nativeIntLanes,
                                         unsigned clockMHz) {
  return double(computeUnits) * nativeIntLanes * clockMHz * 2 / 1000;
}

}  // namespace gpu

#endif
