/*
 * Scales the measured bandwidths by an algorithm's operations per byte and picks the lowest
 * ceiling that applies, together with its name.
 */
#include "host/roofline.h"

Roofline rooflineOf(const Traffic& traffic, const Ceilings& ceilings) {
  Roofline r;
  r.integerGops = ceilings.integer.best;
  r.globalGops = opsPerByte(traffic.globalWordsPerMad) * ceilings.global.best;
  r.sharedGops = opsPerByte(traffic.sharedWordsPerMad) * ceilings.shared.best;
  r.attainableGops = r.integerGops;
  r.binding = "integer";
  // Memory the algorithm does not read cannot bind, and a tie stays with the ceiling tested
  // earlier.
  if (traffic.globalWordsPerMad > 0 && r.globalGops < r.attainableGops) {
    r.attainableGops = r.globalGops;
    r.binding = "global";
  }
  if (traffic.sharedWordsPerMad > 0 && r.sharedGops < r.attainableGops) {
    r.attainableGops = r.sharedGops;
    r.binding = "shared";
  }
  return r;
}
