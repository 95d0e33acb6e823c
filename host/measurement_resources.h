// What the run's stages open for the measurement before it starts and close after it: live
// handles, handed to the measurement beside its read-only settings.
#ifndef MATMUL_HOST_MEASUREMENT_RESOURCES_H
#define MATMUL_HOST_MEASUREMENT_RESOURCES_H

struct CacheFlush;
namespace explore {
struct Cache;
}

struct MeasurementResources {
  // --cold, --cache=both: the flush run before each cold sample's launch; nullptr otherwise.
  CacheFlush* cacheFlush = nullptr;
  // --explore: where the points' samples are kept as they are taken, and read from when an
  // earlier run with the same key took them (--explore-cache); nullptr otherwise.
  const explore::Cache* pointCache = nullptr;
};

#endif
