#include "host/harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "device/timer.h"
#include "host/checks.h"
#include "kernels/launch.h"

float timeGpuAlgorithm(const AlgorithmRow& row, const int* A, const int* B, int N, int* C,
                       float* kernelMs, const int* initialC, void (*beforeLaunch)(void*),
                       void* context, IntervalSteps* steps) {
  // A grid that does not cover C would leave part of it uncomputed: such a row never launches.
  const std::optional<gpu::Dim3> grid = gridFor(row, N);
  if (!grid) {
    std::fprintf(stderr, "matmul-bench: %s cannot run: %s\n", row.pageLabel,
                 skipReason(row, N).c_str());
    std::exit(1);
  }
  unsigned vrijeme1 = 0;
  gpu::Dim3 mreza{1, 1, 1};
  gpu::Dim3 blok{1, 1, 1};
  const int bytes = N * N * 4;
  // Released here when a failed check ends the measurement early (checks::Survivable).
  struct Buffers {
    gpu::DevicePtr a = nullptr, b = nullptr, c = nullptr;
    ~Buffers() {
      for (const gpu::DevicePtr p : {a, b, c}) {
        if (p != nullptr) gpu::free(p);
      }
    }
  } buffers;
  gpu::DevicePtr& d_A = buffers.a;
  gpu::DevicePtr& d_B = buffers.b;
  gpu::DevicePtr& d_C = buffers.c;

  checkTimer(cutCreateTimer(&vrijeme1));
  checkTimer(cutStartTimer(vrijeme1));
  // Each step's end, when asked.
  auto last = std::chrono::steady_clock::now();
  const auto mark = [&](IntervalSteps::Step step) {
    if (steps == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    steps->ms[step] = std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
  };

  checkCuda(gpu::malloc(&d_A, bytes));
  checkCuda(gpu::malloc(&d_B, bytes));
  checkCuda(gpu::malloc(&d_C, bytes));
  mark(IntervalSteps::Allocate);
  checkCuda(gpu::memcpy(d_A, A, bytes, gpu::HostToDevice));
  checkCuda(gpu::memcpy(d_B, B, bytes, gpu::HostToDevice));
  if (initialC != nullptr) checkCuda(gpu::memcpy(d_C, initialC, bytes, gpu::HostToDevice));
  mark(IntervalSteps::Upload);
  // Work before the launch that is not the product's (the cold run's cache flush): the interval
  // stops before it and a second one starts after it.
  float before = 0;
  if (beforeLaunch != nullptr) {
    unsigned& interval = vrijeme1;  // ends here; a new one takes the rest
    checkTimer(cutStopTimer(interval));
    before = cutGetTimerValue(interval);
    beforeLaunch(context);
    checkTimer(cutCreateTimer(&interval));
    checkTimer(cutStartTimer(interval));
    last = std::chrono::steady_clock::now();
  }

  mreza = *grid;
  blok = kernels::kBlock;
  kernels::launch(row.kernel->name, mreza, blok,
                  kernels::argumentsFor(row.kernel->params, {d_A, d_B, d_C, N}));
  mark(IntervalSteps::Launch);
  gpu::memcpy(C, d_C, bytes, gpu::DeviceToHost);
  mark(IntervalSteps::Download);
  checkCudaLaunch("greska tokom izvrsavanja");
  mark(IntervalSteps::Check);

  gpu::free(d_A);
  gpu::free(d_B);
  gpu::free(d_C);
  d_A = d_B = d_C = nullptr;
  mark(IntervalSteps::Release);

  checkTimer(cutStopTimer(vrijeme1));
  if (kernelMs != nullptr) checkCuda(gpu::lastKernelTime(kernelMs));
  return before + cutGetTimerValue(vrijeme1);
}
