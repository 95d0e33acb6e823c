#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/matmul.h"

void benchmarkAll(int matrixSize, float* vremena) {
  BenchmarkRecord record;
  benchmarkAll(matrixSize, vremena, BenchmarkSettings{}, &record);
}

float median(std::vector<float> samples) {
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0f;
}

namespace {

void startProgress(const BenchmarkSettings& settings, int slot, const char* label) {
  if (settings.progress) std::fprintf(stderr, "[%d/%d] %s ...", slot + 1, kSlotCount, label);
}

void endProgress(const BenchmarkSettings& settings, float ms) {
  if (settings.progress) std::fprintf(stderr, " %.3f ms\n", double(ms));
}

}  // namespace

void benchmarkAll(int matrixSize, float* vremena, const BenchmarkSettings& settings,
                  BenchmarkRecord* record) {
  const int N = matrixSize;
  const int bytes = N * N * 4;
  int* A = nullptr;
  int* B = nullptr;
  int* C = nullptr;
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&A), bytes));
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&B), bytes));
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&C), bytes));
  checkCudaLaunch("greska tokom izvrsavanja");

  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      A[i * N + j] = std::rand() % 1024;
      B[i * N + j] = std::rand() % 1024;
      C[i * N + j] = 0;
    }
  }

  for (const AlgorithmRow& row : AlgorithmTable) {
    Samples& s = record->samples[row.slot];
    startProgress(settings, row.slot, row.pageLabel);
    for (int r = 0; r < settings.repeat; ++r) {
      float kernelMs = 0;
      s.endToEnd.push_back(
          timeGpuAlgorithm(row, A, B, N, C, settings.kernelTimes ? &kernelMs : nullptr));
      if (settings.kernelTimes) s.kernel.push_back(kernelMs);
    }
    vremena[row.slot] = median(s.endToEnd);
    endProgress(settings, vremena[row.slot]);
    if (settings.keepResults) record->results[row.slot].assign(C, C + N * N);
  }
  Samples& cpu = record->samples[kCpuSlot];
  startProgress(settings, kCpuSlot, "CPU");
  for (int r = 0; r < settings.repeat; ++r) cpu.endToEnd.push_back(multiplyOnCpu(A, B, N, C));
  vremena[kCpuSlot] = median(cpu.endToEnd);
  endProgress(settings, vremena[kCpuSlot]);
  if (settings.keepResults) record->reference.assign(C, C + N * N);

  gpu::freeHost(A);
  gpu::freeHost(B);
  gpu::freeHost(C);
}
