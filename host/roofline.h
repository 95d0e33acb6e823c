// Where an algorithm's rate is bounded, from its traffic model and the device's measured
// ceilings: the least of the integer peak, its global intensity times the global bandwidth, and
// its shared intensity times the shared bandwidth.
#ifndef MATMUL_HOST_ROOFLINE_H
#define MATMUL_HOST_ROOFLINE_H

#include "host/ceilings.h"
#include "host/traffic_model.h"

struct Roofline {
  double integerGops = 0;  // the integer peak
  double globalGops = 0;   // what global memory allows this algorithm
  double sharedGops = 0;   // what shared memory allows it; 0 where it reads none
  double attainableGops = 0;
  const char* binding = "";  // "integer", "global" or "shared": the ceiling that is least
};

Roofline rooflineOf(const Traffic& traffic, const Ceilings& ceilings);

#endif
