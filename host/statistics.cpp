/*
 * Reduces samples to the figures a run reports and judges noise by. The float and double forms of
 * summarise share one template, and medianHalfWidthPercent divides by the same median that the
 * summaries give. NaN breaks the ordering that sorting needs, so samples that may hold it go
 * through known first.
 */
#include "host/statistics.h"

#include <algorithm>
#include <cmath>

namespace {

// Taken by value because sorting reorders it. The set must not be empty, or the even branch would
// index before the start.
template <typename T>
T medianOf(std::vector<T> samples) {
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / T(2);
}

template <typename T>
Summary summaryOf(const std::vector<T>& samples) {
  if (samples.empty()) return {};
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  double sum = 0;
  for (T v : samples) sum += v;
  const double mean = sum / double(samples.size());
  double squares = 0;
  for (T v : samples) squares += (v - mean) * (v - mean);
  // Divides by n - 1, so a single sample is kept out to avoid 0 / 0.
  const double stddev = samples.size() > 1 ? std::sqrt(squares / double(samples.size() - 1)) : 0.0;
  const double spread = *lo > 0 ? double(*hi) / double(*lo) : 0.0;
  return Summary{double(medianOf(samples)), double(*lo), double(*hi), mean, stddev, spread};
}

}  // namespace

float median(std::vector<float> samples) { return medianOf(std::move(samples)); }

std::vector<float> known(const std::vector<float>& samples) {
  std::vector<float> values;
  for (const float v : samples) {
    if (!std::isnan(v)) values.push_back(v);
  }
  return values;
}

Summary summarise(const std::vector<float>& samples) { return summaryOf(samples); }

Summary summarise(const std::vector<double>& samples) { return summaryOf(samples); }

double medianHalfWidthPercent(const std::vector<float>& samples) {
  if (samples.size() < 2) return 100;
  std::vector<float> v = samples;
  std::sort(v.begin(), v.end());
  const double n = double(v.size());
  const double half = 0.98 * std::sqrt(n);
  // Ranks n/2 - 0.98 sqrt(n) and n/2 + 1 + 0.98 sqrt(n), counted from 1, rounded outwards.
  const long lo = std::max(0L, long(std::floor(n / 2 - half)) - 1);
  // Indices from 0: 25 samples give half = 4.9, lo = 6 and hi = 18, the 7th value from either end.
  const long hi = std::min(long(v.size()) - 1, long(std::ceil(n / 2 + half)));
  const double m = median(samples);
  return m > 0 ? 100 * (double(v[hi]) - double(v[lo])) / 2 / m : 100;
}

double gops(int n, double ms) {
  if (ms <= 0) return 0;
  // Starting with 2.0 keeps the product in double; 2 N^3 at N = 2000 is 1.6e10, beyond int.
  const double ops = 2.0 * n * double(n) * n;
  return ops / (ms * 1e6);
}
