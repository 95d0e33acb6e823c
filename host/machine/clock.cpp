#include "host/machine/clock.h"

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace machine {

namespace {

volatile std::uint64_t one = 1;  // a value the compiler cannot fold into the chain

// This thread's processor time in seconds: it does not advance while the scheduler runs other
// work, so a reading cut into by other tasks is not read as a slower clock.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One addition the compiler must keep, in a register, after the one before.
inline void add(std::uint64_t& x, std::uint64_t step) {
  x += step;
  __asm__ volatile("" : "+r"(x));
}

// One reading: MHz over about a third of a millisecond of additions, or 0.
double reading() {
  constexpr int kRounds = 1 << 16, kAddsPerRound = 16;
  std::uint64_t x = 0;
  std::uint64_t step = one;
  // Each addition waits for the one before: the chain takes one cycle per addition, whatever
  // the loop's own instructions do beside it.
  const double begin = threadSeconds();
  for (int r = 0; r < kRounds; ++r) {
    // kAddsPerRound of them, written out so that no loop branch sits between two.
    add(x, step), add(x, step), add(x, step), add(x, step), add(x, step), add(x, step);
    add(x, step), add(x, step), add(x, step), add(x, step), add(x, step), add(x, step);
    add(x, step), add(x, step), add(x, step), add(x, step);
  }
  const double took = threadSeconds() - begin;
  if (x != std::uint64_t(kRounds) * kAddsPerRound * step || took <= 0) return 0;
  return double(kRounds) * kAddsPerRound / took / 1e6;
}

}  // namespace

double measuredCpuMhz() {
  // The best of a few readings: one that the scheduler cut into reads low.
  double best = 0;
  for (int i = 0; i < 3; ++i) best = std::max(best, reading());
  return best;
}

}  // namespace machine
