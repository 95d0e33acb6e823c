// The GPU view as a text table, one row per kernel and architecture: what kernel-check,
// explore-nvrtc and the details print.
#ifndef MATMUL_HOST_GPU_VIEW_VIEW_TEXT_H
#define MATMUL_HOST_GPU_VIEW_VIEW_TEXT_H

#include <optional>
#include <string>

#include "host/gpu_view/estimate.h"
#include "host/gpu_view/view.h"

namespace gpuview {

// The table's two heading lines, its first column width wide.
std::string viewHeading(int width);
// One kernel on one architecture; the memory counts' costs per request where they ran.
std::string viewRow(const std::string& label, int width, const ArchView& v, const Estimate& e,
                    const std::optional<CountedCosts>& costs);
// A kernel's row on each architecture of its view, the estimate from its code alone (no memory
// counts: each request at its fewest).
std::string viewRowsOf(const std::string& label, int width, const KernelView& v);
// The lines under the table: how the hot loops are found, and what the estimate is.
std::string viewNotes();

}  // namespace gpuview

#endif
