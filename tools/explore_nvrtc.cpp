// explore-nvrtc --arch=sm_XY [--size=N] [--rows=A-B] [--columns=A-B]: every point of the
// shared-sum space compiled with NVRTC for one CUDA architecture, with no GPU. Per point, a line
// "point KERNEL R S MEMBER" (MEMBER the registry kernel of its shape, or "-") and then ptxas's
// resource report for it, or "left out KERNEL: REASON". Exit status 1 when a point that should
// compile does not, 2 for a malformed command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/cuda/nvrtc_compile.h"
#include "device/opencl/opencl_source.h"
#include "host/explore/space.h"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "explore-nvrtc: %s\nusage: explore-nvrtc --arch=sm_XY [--size=N] [--rows=A-B] "
               "[--columns=A-B]\n",
               why.c_str());
  return 2;
}

bool whole(const std::string& text, int least, int most, int* out) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::atoi(text.c_str());
  return *out >= least && *out <= most;
}

bool range(const std::string& text, explore::Range* out) {
  const std::size_t dash = text.find('-');
  const std::string last = dash == std::string::npos ? text : text.substr(dash + 1);
  return whole(text.substr(0, dash), 1, explore::kLargestFactor, &out->first) &&
         whole(last, 1, explore::kLargestFactor, &out->last) && out->first <= out->last;
}

}  // namespace

int main(int argc, char** argv) {
  std::string arch;
  int n = 960;
  explore::Range rows, columns;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq),
                      value = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (name == "--arch" && value.rfind("sm_", 0) == 0 && value.size() > 3) {
      arch = value;
    } else if (name == "--size" && whole(value, 16, 23170, &n)) {
    } else if (name == "--rows" && range(value, &rows)) {
    } else if (name == "--columns" && range(value, &columns)) {
    } else {
      return usage("'" + a + "' is not an option or has a bad value");
    }
  }
  if (arch.empty()) return usage("--arch=sm_XY is needed");
  // The limits of a CUDA block: 48 KiB of static shared memory.
  gpu::DeviceInfo device;
  device.sharedBytesPerBlock = 48 * 1024;
  explore::Space space = explore::spaceOf(explore::kSchemes[0], rows, columns, n, device, "");
  int failed = 0;
  for (const explore::Point& p : space.points) {
    if (!p.excluded.empty()) {
      std::printf("left out %s: %s\n", p.kernel.name, p.excluded.c_str());
      continue;
    }
    // The kernel library's text is the same for both languages; NVRTC takes its CUDA side.
    const gpu::NvrtcResult r =
        gpu::compileWithNvrtc(std::string(kOpenClLibrarySource) + "\n" + p.source,
                              std::string(p.kernel.name) + ".cu", arch);
    std::printf("point %s %d %d %s\n", p.kernel.name, p.rowBands, p.columnGroups,
                p.member.empty() ? "-" : p.member.c_str());
    if (!r.error.empty()) {
      std::printf("failed %s: %s\n", p.kernel.name, r.error.c_str());
      ++failed;
      continue;
    }
    std::printf("%s\ncubin %zu bytes\n", r.log.c_str(), r.cubin.size());
  }
  return failed == 0 ? 0 : 1;
}
