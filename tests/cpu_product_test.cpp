// The host product: plain results and 32-bit wrapping, checked against 64-bit arithmetic; and
// the fast reference product against it.
#include "host/cpu_product.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/reference_product.h"
#include "tests/fake_backend.h"

namespace {

class CpuProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu::installBackend(&fake_);  // the product's error check asks the device layer
    gpu::installTimerService(nullptr);
  }
  fake::FakeBackend fake_{fake::Settings{}};
};

// The product reduced modulo 2^32 from exact 64-bit sums.
std::vector<int> wideProduct(const std::vector<int>& A, const std::vector<int>& B, int n) {
  std::vector<int> C(std::size_t(n) * n);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      int64_t sum = 0;
      for (int k = 0; k < n; ++k) sum += int64_t(A[r * n + k]) * B[k * n + c];
      C[r * n + c] = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
    }
  }
  return C;
}

TEST_F(CpuProductTest, SmallProductByHand) {
  const std::vector<int> A = {1, 2, 3, 4}, B = {5, 6, 7, 8};
  std::vector<int> C(4, -1);
  EXPECT_GE(multiplyOnCpu(A.data(), B.data(), 2, C.data()), 0.0f);
  EXPECT_EQ(C, (std::vector<int>{19, 22, 43, 50}));
}

TEST_F(CpuProductTest, SumsWrapAsIn32Bits) {
  // 16 * 153450 * 1023 is the largest dot product of the program at N = 2400 (1023^2 * 2400).
  const int n = 16;
  std::vector<int> A(n * n, 0), B(n * n, 0), C(n * n);
  for (int k = 0; k < n; ++k) {
    A[3 * n + k] = 153450;
    B[k * n + 5] = 1023;
  }
  multiplyOnCpu(A.data(), B.data(), n, C.data());
  EXPECT_EQ(C[3 * n + 5], -1783297696);
  EXPECT_EQ(C[0], 0);

  // Extreme values wrap in products and sums alike.
  const std::vector<int> X = {INT32_MAX, INT32_MIN, -1, 2}, Y = {INT32_MAX, 3, INT32_MIN, -7};
  std::vector<int> Z(4);
  multiplyOnCpu(X.data(), Y.data(), 2, Z.data());
  EXPECT_EQ(Z, wideProduct(X, Y, 2));
}

}  // namespace

// The fast reference that checks results when the host product is not run: the same wrapping
// sums as the host product, whatever the size (blocks that do not divide it) and thread count.
TEST_F(CpuProductTest, TheReferenceEqualsTheHostProduct) {
  for (int n : {1, 17, 130, 600}) {
    std::vector<int> A(std::size_t(n) * n), B(A.size());
    unsigned x = 12345u + n;
    for (std::size_t i = 0; i < A.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      A[i] = static_cast<int>(x);  // the full int range, so that the sums wrap
      x = x * 1664525u + 1013904223u;
      B[i] = static_cast<int>(x >> 3);
    }
    std::vector<int> host(A.size());
    multiplyOnCpu(A.data(), B.data(), n, host.data());
    for (unsigned threads : {1u, 3u, 0u}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", threads " + std::to_string(threads));
      EXPECT_EQ(referenceProduct(A.data(), B.data(), n, threads), host);
    }
  }
}
