// What a set of samples says: its median, extremes, mean, spread and standard deviation.
#ifndef MATMUL_HOST_STATISTICS_H
#define MATMUL_HOST_STATISTICS_H

#include <vector>

// The median of a non-empty set of samples (the mean of the middle two for an even count).
float median(std::vector<float> samples);

// The samples that hold a value: NaN marks one that was not measured (a clock nothing told).
std::vector<float> known(const std::vector<float>& samples);

struct Summary {
  double median = 0, min = 0, max = 0, mean = 0;
  double stddev = 0;  // the sample standard deviation; 0 for a single sample
  // The slowest sample over the fastest; 0 when there are none or the fastest is not positive.
  double spread = 0;
};

// All zeros for no samples. Samples as the driver takes them (float), or figures derived from
// them (double), each summed up in its own type.
Summary summarise(const std::vector<float>& samples);
Summary summarise(const std::vector<double>& samples);

// The relative half-width, in percent, of a distribution-free 95 % interval of the median
// (the order statistics n/2 -+ 0.98 sqrt(n)); the whole range for ten samples or fewer, whose
// ranks fall outside it.
double medianHalfWidthPercent(const std::vector<float>& samples);

// Giga-operations per second for an NxN product (2 N^3 operations) in ms milliseconds; 0 for a
// time that is not positive.
double gops(int n, double ms);

#endif
