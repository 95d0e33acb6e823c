// What a launch of any kernel of the program passes: its 16x16 block and the argument list of
// its parameter form, built in one place for the harness, the warm-up, the probes and the tools.
#ifndef MATMUL_KERNELS_LAUNCH_H
#define MATMUL_KERNELS_LAUNCH_H

#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "kernels/kernels.h"

namespace kernels {

inline constexpr gpu::Dim3 kBlock{kBlockSide, kBlockSide, 1};

// The values a launch may pass; each parameter form takes some of them, in its own order.
struct LaunchValues {
  gpu::DevicePtr a = nullptr, b = nullptr, c = nullptr;
  int n = 0;          // the matrices' side
  unsigned seed = 0;  // a probe's seed
  int count = 0;      // a probe's iterations, threads or words per thread
  int passes = 0;     // the sweep probe's passes over its buffer
  int streaming = 0;  // the sweep probe's form: 0 read-modify-write, 1 and 2 streamed
};

// A kernel's arguments, holding copies of their values.
class ArgumentList {
 public:
  template <typename T>
  void add(const T& value) {
    static_assert(sizeof(T) <= sizeof(std::uint64_t), "an argument wider than a slot");
    std::memcpy(&slots_[count_], &value, sizeof(T));
    sizes_[count_++] = sizeof(T);
  }
  int size() const { return count_; }
  // The arguments as the device layer takes them, valid while this list lives unchanged.
  const gpu::KernelArg* data() const {
    for (int i = 0; i < count_; ++i) args_[i] = gpu::KernelArg{&slots_[i], sizes_[i]};
    return args_;
  }

 private:
  static constexpr int kMost = 8;
  std::uint64_t slots_[kMost] = {};
  std::size_t sizes_[kMost] = {};
  mutable gpu::KernelArg args_[kMost] = {};
  int count_ = 0;
};

inline ArgumentList argumentsFor(Params form, const LaunchValues& v) {
  ArgumentList list;
  switch (form) {
    case Params::Strides:
      list.add(v.a), list.add(v.b), list.add(v.c), list.add(v.n), list.add(v.n), list.add(v.n);
      break;
    case Params::TileCount:
      list.add(v.a), list.add(v.b), list.add(v.c), list.add(v.n / kBlockSide);
      break;
    case Params::ProbeIterations:
      list.add(v.a), list.add(v.seed), list.add(v.count);
      break;
    case Params::ProbeTriad:
      list.add(v.a), list.add(v.b), list.add(v.c), list.add(v.seed), list.add(v.count);
      break;
    case Params::ProbeSweep:
      list.add(v.a), list.add(v.seed), list.add(v.count), list.add(v.passes), list.add(v.streaming);
      break;
  }
  return list;
}

inline gpu::Error launch(const char* kernel, gpu::Dim3 grid, gpu::Dim3 block,
                         const ArgumentList& args) {
  return gpu::backend().launch(kernel, grid, block, args.data(), args.size());
}

}  // namespace kernels

#endif
