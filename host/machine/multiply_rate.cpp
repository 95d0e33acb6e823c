/*
 * Measures the rate by pinning one thread to each allowed processor, letting all of them multiply
 * until a shared flag stops them, and dividing the summed counts by the elapsed time. formOf picks
 * the loop from kForms for the lanes asked for, and multiplyRate starts, times and joins the
 * threads. The threads share only the stop flag, the ready counter and a vector of counts, in
 * which each has its own element.
 */
#include "host/machine/multiply_rate.h"

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/machine/machine.h"
#include "host/machine/vector_lanes.h"

namespace machine {

namespace {

// Each form: rounds of kChains independent multiplies (enough chains to cover the multiply's
// latency at its issue rate on every core of today), the vectors kept in registers; the count of
// vector multiplies done until *stop.
constexpr int kChains = 12;
// The step on every chain, written out so that the chains stay in registers at any optimisation.
#define MM_EACH_CHAIN(step) \
  step(0) step(1) step(2) step(3) step(4) step(5) step(6) step(7) step(8) step(9) step(10) step(11)

// The target attribute lets this function use AVX-512 whatever the build's flags, so it may run
// only after formOf has checked the processor.
__attribute__((target("avx512f"))) long long loop512(const std::atomic<bool>* stop) {
  __m512i x[kChains];
  const __m512i m = _mm512_set1_epi32(0x01000193);
  // Chains start from different values, 1 to 12, and each multiply depends on its own chain's
  // previous one.
  for (int c = 0; c < kChains; ++c) x[c] = _mm512_set1_epi32(c + 1);
  long long rounds = 0;
  // Relaxed order is enough: the flag carries no data, and the counts are read only after the
  // join.
  while (!stop->load(std::memory_order_relaxed)) {
    // The flag is read once per 64 rounds, or 768 vector multiplies, so its load hardly weighs on
    // the rate.
    for (int r = 0; r < 64; ++r) {
#define MM_MULTIPLY(c) x[c] = _mm512_mullo_epi32(x[c], m);
      MM_EACH_CHAIN(MM_MULTIPLY)
#undef MM_MULTIPLY
    }
    rounds += 64;
  }
  int sink = 0;
  // The aligned store below faults on an address that is not a multiple of 64.
  alignas(64) int words[16];
  for (int c = 0; c < kChains; ++c) {
    _mm512_store_si512(words, x[c]);
    sink ^= words[0];
  }
  // The empty asm takes sink as an input, so the compiler must keep the multiplies that lead to
  // it.
  __asm__ volatile("" : : "r"(sink));
  return rounds * kChains;
}

__attribute__((target("avx2"))) long long loop256(const std::atomic<bool>* stop) {
  __m256i x[kChains];
  const __m256i m = _mm256_set1_epi32(0x01000193);
  for (int c = 0; c < kChains; ++c) x[c] = _mm256_set1_epi32(c + 1);
  long long rounds = 0;
  while (!stop->load(std::memory_order_relaxed)) {
    for (int r = 0; r < 64; ++r) {
#define MM_MULTIPLY(c) x[c] = _mm256_mullo_epi32(x[c], m);
      MM_EACH_CHAIN(MM_MULTIPLY)
#undef MM_MULTIPLY
    }
    rounds += 64;
  }
  int sink = 0;
  alignas(32) int words[8];
  for (int c = 0; c < kChains; ++c) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), x[c]);
    sink ^= words[0];
  }
  __asm__ volatile("" : : "r"(sink));
  return rounds * kChains;
}

__attribute__((target("sse4.1"))) long long loop128(const std::atomic<bool>* stop) {
  __m128i x[kChains];
  const __m128i m = _mm_set1_epi32(0x01000193);
  for (int c = 0; c < kChains; ++c) x[c] = _mm_set1_epi32(c + 1);
  long long rounds = 0;
  while (!stop->load(std::memory_order_relaxed)) {
    for (int r = 0; r < 64; ++r) {
#define MM_MULTIPLY(c) x[c] = _mm_mullo_epi32(x[c], m);
      MM_EACH_CHAIN(MM_MULTIPLY)
#undef MM_MULTIPLY
    }
    rounds += 64;
  }
  int sink = 0;
  for (int c = 0; c < kChains; ++c) sink ^= _mm_cvtsi128_si32(x[c]);
  __asm__ volatile("" : : "r"(sink));
  return rounds * kChains;
}

using Loop = long long (*)(const std::atomic<bool>*);

struct Form {
  const char* isa;
  int lanes;
  Loop loop;
};

constexpr Form kForms[] = {{"AVX-512", 16, loop512}, {"AVX2", 8, loop256}, {"SSE4.1", 4, loop128}};

// The form of that many lanes where this processor runs it; lanes 0 for none.
Form formOf(int lanes) {
  // With 8 as the widest, 16 is refused and 4 accepted; a count with no form, such as 5, falls
  // through to the empty one.
  if (lanes > 0 && lanes <= widestVectorLanes()) {
    for (const Form& f : kForms) {
      if (f.lanes == lanes) return f;
    }
  }
  return {"", 0, nullptr};
}

}  // namespace

MultiplyRate multiplyRate(double seconds) { return multiplyRate(seconds, widestVectorLanes()); }

MultiplyRate multiplyRate(double seconds, int lanes) {
  const Form form = formOf(lanes);
  MultiplyRate rate;
  rate.isa = form.isa;
  rate.lanes = form.lanes;
  const std::vector<int> processors = allowedProcessors();
  rate.processors = int(processors.size());
  if (form.loop == nullptr || processors.empty()) return rate;
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::vector<long long> counts(processors.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < processors.size(); ++i) {
    // i is captured by value because the loop changes it; the rest, by reference, outlives the
    // threads, which are joined below.
    threads.emplace_back([&, i] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(processors[i], &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      // Counted only after the pinning call, so the timed interval starts once every thread has
      // made it.
      ready.fetch_add(1);
      counts[i] = form.loop(&stop);
    });
  }
  while (ready.load() < int(processors.size())) std::this_thread::yield();
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& t : threads) t.join();
  // Read after the join, so the batches that threads finish after the stop have their time counted
  // too.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  long long total = 0;
  for (const long long c : counts) total += c;
  rate.vectorMultipliesPerSecond = double(total) / elapsed;
  return rate;
}

}  // namespace machine
