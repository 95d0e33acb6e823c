/*
 * Turns an instruction mix into the clocks each pipe needs per warp multiply-add, then lets the
 * slowest pipe set the rate.
 */
#include "host/gpu_view/estimate.h"

namespace gpuview {

namespace {

constexpr double kWarp = 32;

// A kind's cost: its requests at the counted cost, or the fewest for its words.
double cost(int requests, int words, double fewestPerWord, double counted) {
  // Zero is a valid count; a negative one falls back to the words.
  return counted >= 0 ? requests * counted : words * fewestPerWord;
}

}  // namespace

Estimate estimateOf(const ArchRow& arch, const Mix& mix, const std::optional<CountedCosts>& costs) {
  Estimate e;
  // Without products there is nothing to divide by, so the estimate keeps its defaults, counted =
  // false included, even when costs were given.
  if (mix.multiplyAdds == 0) return e;
  const CountedCosts k = costs.value_or(CountedCosts{});
  e.counted = costs.has_value();
  const double mads = mix.multiplyAdds;
  e.issue = mix.instructions / mads / arch.issue;
  // otherImads already includes the wide ones, so adding wideImads charges those twice: one
  // product and one IMAD.WIDE at 64 lanes give 3 * 32 / 64 = 1.5 clocks.
  e.multiplyAdd =
      (mix.multiplyAdds + mix.otherImads + mix.wideImads) / mads * kWarp / arch.multiplyAdds;
  e.shared = (cost(mix.sharedLoads, mix.sharedLoadWords, 1, k.sharedLoad) +
              cost(mix.sharedStores, mix.sharedStoreWords, 1, k.sharedStore)) /
             mads / arch.sharedWavefronts;
  // One word from each of 32 threads is 128 bytes, hence 4 sectors at the fewest.
  e.l1 = (cost(mix.globalLoads, mix.globalLoadWords, 4, k.globalLoad) +
          cost(mix.globalStores, mix.globalStoreWords, 4, k.globalStore)) /
         mads / arch.l1Sectors;
  e.alu = mix.alu / mads * kWarp / arch.aluOps;
  const std::pair<double, const char*> pipes[] = {{e.issue, "issue"},
                                                  {e.multiplyAdd, "multiply-add"},
                                                  {e.shared, "shared memory"},
                                                  {e.l1, "L1"},
                                                  {e.alu, "ALU"}};
  double most = 0;
  for (const auto& [clocks, name] : pipes) {
    // On a tie the earlier pipe in the list keeps the name.
    if (clocks > most) {
      most = clocks;
      e.pipe = name;
    }
  }
  e.madsPerClock = kWarp / most;
  e.shareOfPeak = e.madsPerClock / arch.multiplyAdds;
  return e;
}

}  // namespace gpuview
