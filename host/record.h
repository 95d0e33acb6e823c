// What the measurement gives: every measurement of a run with its samples, in table order.
#ifndef MATMUL_HOST_RECORD_H
#define MATMUL_HOST_RECORD_H

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "device/device.h"
#include "host/algorithm_table.h"
#include "host/verdict.h"

// Every GPU algorithm's slot and the host product's: the core rows, the host product, the ladder.
constexpr int kSlotCount = kAlgorithmCount + 1;
constexpr int kCpuSlot = kCoreAlgorithmCount;
// A measurement that the page and the summary do not show has no slot: a cold twin, a point of
// an explored space. It is addressed by its index in the record.
constexpr int kNoSlot = -1;

struct Samples {
  std::vector<float> endToEnd;  // milliseconds, in the order taken
  std::vector<float> kernel;    // kernel-only milliseconds (GPU slots, when asked)
  std::vector<float> cpu;       // the process's CPU milliseconds over each end-to-end sample
  // The clock in MHz each sample ran at, when one is read: the host processor's measured after it,
  // or the device's around its launch (NaN where its marks told none).
  std::vector<float> clockMhz;
  int throttled = 0;  // samples dropped for a clock below the threshold
};

// Why a measurement's sampling ended: the count asked for, the noise reached (--max-noise), its
// --timeout, or the sample cap; None while it goes on.
enum class StopReason { None, Samples, NoiseReached, Timeout, SampleCap };

// Its name in the details and the data files ("samples", "noise reached", "timeout", "sample
// cap"; "" for None), and the reason of a name (None for one it does not know).
inline constexpr const char* kStopReasonNames[] = {"", "samples", "noise reached", "timeout",
                                                   "sample cap"};
inline const char* stopReasonName(StopReason r) { return kStopReasonNames[int(r)]; }
inline StopReason stopReasonNamed(const std::string& name) {
  for (int i = 1; i < int(std::size(kStopReasonNames)); ++i) {
    if (name == kStopReasonNames[i]) return StopReason(i);
  }
  return StopReason::None;
}

// One measurement of a run: a GPU algorithm, or the host product.
struct Measurement {
  const AlgorithmRow* row = nullptr;  // nullptr for the host product
  int slot = kCpuSlot;                // its slot in vremena, or kNoSlot
  std::string skipped;                // why it was not measured; empty when it was
  // The failed check that ended it (its message), when a device call failed inside it: its
  // samples are those taken before.
  std::string failed;
  Samples samples;
  std::vector<int> result;         // its C (of the verification run), when the run keeps them
  std::optional<Verdict> verdict;  // its comparison with the host product, when verified
  bool cold = false;  // its samples were taken with the device's cache flushed (--cold)
  // The cold one of a row measured both hot and cold (--cache=both): in the details, the data
  // files and the report beside its hot twin, not on the page or in the summary.
  bool besideHot = false;
  // A point of an explored space whose samples an earlier run took, read from the sweep's cache
  // file instead of measured again.
  bool cached = false;
  StopReason stopReason = StopReason::None;  // why its sampling ended

  bool measured() const { return skipped.empty() && failed.empty(); }
  bool onGpu() const { return row != nullptr; }
  const char* pageLabel() const { return row != nullptr ? row->pageLabel : "CPU"; }
  const char* summaryLabel() const { return row != nullptr ? row->summaryLabel : "CPU"; }
  // Its label where cold and hot measurements can stand side by side (the details, progress and
  // verdict lines): the page label, and " [cold]" for a cold one.
  std::string shownLabel() const { return std::string(pageLabel()) + (cold ? " [cold]" : ""); }
  // Whether the page and the summary show it: every measurement taken that has a slot (not a
  // cold twin, nor a point of an explored space).
  bool onPage() const { return measured() && slot != kNoSlot; }
};

// Every measurement of a run in table order, the host product last; an algorithm whose region
// does not divide N is there too, skipped with its reason.
struct BenchmarkRecord {
  std::vector<Measurement> measurements;
  // With interleaving: each round's measurements, as indices into measurements, in the order
  // they ran.
  std::vector<std::vector<int>> rounds;
  // When results are kept and the host product was not measured: the fast reference product
  // of the same inputs, untimed, to check them against.
  std::vector<int> reference;
};

#endif
