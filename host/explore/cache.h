// The sweep's cache file (--explore-cache): every point measured is kept as one line as soon as
// its samples are taken, under its kernel's name (which gives its scheme, shape and chunk) and a
// key of the device, the source revision, N, the prelude and the options that shape its samples.
// A later run with the same key takes those points from the file instead of measuring them again,
// as Kernel Tuner's cache does; an interrupted sweep keeps what it measured.
#ifndef MATMUL_HOST_EXPLORE_CACHE_H
#define MATMUL_HOST_EXPLORE_CACHE_H

#include <istream>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "host/record.h"
#include "host/settings.h"

namespace explore {

struct Space;

struct Cache {
  std::string path;
  std::string key;        // what a line must carry to stand for this run's point
  bool searched = false;  // this run's search (--explore-budget) wrote its points there first
};

// The cache of this run: its file and its key.
Cache cacheFor(const std::string& path, const Space& space, const gpu::DeviceInfo& device,
               const BenchmarkSettings& settings);

// The plan's points that the file holds under the key get their samples from it and are marked
// cached; the count of them.
int takeCached(const Cache& cache, std::vector<Measurement>* plan);

// The same, from the file's lines as a stream (its messages still name cache.path).
int takeCached(const Cache& cache, std::istream& lines, std::vector<Measurement>* plan);

// Appends one line to the file; false (with one line on standard error) when it cannot.
bool appendLine(const Cache& cache, const std::string& line);

// Appends a measured point's samples to the file; false (with one line on standard error) when
// it cannot be written.
bool keep(const Cache& cache, const Measurement& m);

}  // namespace explore

#endif
