// A run as one JSON object: "run" with its facts, and "measurements" with a record per
// measurement. The JSON file writes it as it is; the CSV flattens it.
#ifndef MATMUL_HOST_OUTPUT_DOCUMENT_H
#define MATMUL_HOST_OUTPUT_DOCUMENT_H

#include <nlohmann/json.hpp>

#include "host/analysis/analysis.h"

using json = nlohmann::ordered_json;

json runDocument(const RunAnalysis& analysis);

// The two kinds of time a measurement may have, as the trackers' names end.
struct TimeKind {
  const char* suffix;                     // "end_to_end", "kernel"
  TimeFigures MeasurementFigures::*time;  // its figures
};
inline constexpr TimeKind kTimeKinds[] = {{"end_to_end", &MeasurementFigures::endToEnd},
                                          {"kernel", &MeasurementFigures::kernel}};

#endif
