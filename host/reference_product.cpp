#include "host/reference_product.h"

#include <algorithm>
#include <cstddef>
#include <thread>

namespace {

constexpr int kTermBlock = 128;    // rows of B one pass reads: with the column block, in L2
constexpr int kColumnBlock = 512;  // columns of C one pass updates: a row of them stays in L1

// Rows [first, last) of C, each sum wrapping in unsigned arithmetic.
void productRows(const int* A, const int* B, int N, int first, int last, unsigned* C) {
  for (int k0 = 0; k0 < N; k0 += kTermBlock) {
    const int k1 = std::min(N, k0 + kTermBlock);
    for (int j0 = 0; j0 < N; j0 += kColumnBlock) {
      const int j1 = std::min(N, j0 + kColumnBlock);
      for (int i = first; i < last; ++i) {
        unsigned* c = C + std::size_t(i) * N;
        for (int k = k0; k < k1; ++k) {
          const unsigned a = static_cast<unsigned>(A[std::size_t(i) * N + k]);
          const int* b = B + std::size_t(k) * N;
          for (int j = j0; j < j1; ++j) c[j] += a * static_cast<unsigned>(b[j]);
        }
      }
    }
  }
}

}  // namespace

std::vector<int> referenceProduct(const int* A, const int* B, int N, unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(1, N)));
  std::vector<unsigned> sums(std::size_t(N) * N, 0u);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    const int first = static_cast<int>(std::size_t(N) * t / threads);
    const int last = static_cast<int>(std::size_t(N) * (t + 1) / threads);
    workers.emplace_back(productRows, A, B, N, first, last, sums.data());
  }
  for (std::thread& w : workers) w.join();
  return std::vector<int>(sums.begin(), sums.end());
}
