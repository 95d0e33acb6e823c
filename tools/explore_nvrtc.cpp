// explore-nvrtc --arch=sm_XY [--size=N] [--explore=LIST] [--rows=A-B] [--columns=A-B]
// [--chunks=LIST] [--view]: every point of the explored schemes (all of them by default) compiled
// with NVRTC for one CUDA architecture, with no GPU. Per point, a line "point KERNEL SCHEME R S
// CHUNK MEMBER" (CHUNK 0 for an unchunked scheme, MEMBER the registry kernel it equals or "-"), or
// "left out KERNEL: REASON"; then ptxas's resource report for every point compiled. The points of
// one scheme and chunk are compiled as one program, and alone only when that fails, so that a
// whole space takes a few compilations. Exit status 1 when a point that should compile does not,
// 2 for a malformed command line. With --view, in place of ptxas's report, the GPU view of every
// point as a table (host/gpu_view/): resources, occupancy, the hot loops' mix and the estimate,
// read from nvdisasm's listing of each cubin.
#include <cstdio>
#include <string>
#include <vector>

#include "device/cuda/nvrtc_compile.h"
#include "device/opencl/opencl_source.h"
#include "host/cli/option_table.h"
#include "host/explore/space.h"
#include "host/gpu_view/point_programs.h"
#include "host/gpu_view/view_text.h"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "explore-nvrtc: %s\nusage: explore-nvrtc --arch=sm_XY [--size=N] [--explore=LIST] "
               "[--rows=A-B] [--columns=A-B] [--chunks=LIST] [--view]\n",
               why.c_str());
  return 2;
}

bool whole(const std::string& text, int least, int most, int* out) {
  unsigned long long value = 0;
  if (!cli::parseWhole(text.c_str(), least, most, &value)) return false;
  *out = static_cast<int>(value);
  return true;
}

bool range(const std::string& text, explore::Range* out) {
  const std::size_t dash = text.find('-');
  const std::string last = dash == std::string::npos ? text : text.substr(dash + 1);
  return whole(text.substr(0, dash), 1, explore::kLargestFactor, &out->first) &&
         whole(last, 1, explore::kLargestFactor, &out->last) && out->first <= out->last;
}

// The kernel library's text is the same for both languages; NVRTC takes its CUDA side.
gpu::NvrtcResult compile(const std::string& kernels, const std::string& name,
                         const std::string& arch) {
  return gpu::compileWithNvrtc(std::string(kOpenClLibrarySource) + "\n" + kernels, name + ".cu",
                               arch);
}

// Every point's GPU view on one architecture, as a table; 1 when one has none.
int printView(const explore::Space& space, const gpuview::ArchRow& arch,
              const std::string& nvdisasm) {
  std::vector<const explore::Point*> points;
  for (const explore::Point& p : space.points) {
    if (p.excluded.empty()) points.push_back(&p);
  }
  const auto views = gpuview::viewPrograms(gpuview::pointPrograms(points, ""), {&arch},
                                           gpu::compileWithNvrtc, nvdisasm);
  constexpr int kWidth = 28;
  std::fputs(gpuview::viewHeading(kWidth).c_str(), stdout);
  int failed = 0;
  for (const explore::Point* p : points) {
    const gpuview::KernelView& v = views.at(p->kernel.name);
    if (!v.error.empty()) {
      std::printf("failed %s: %s\n", p->kernel.name, v.error.c_str());
      ++failed;
      continue;
    }
    std::fputs(gpuview::viewRowsOf(p->kernel.name, kWidth, v).c_str(), stdout);
  }
  std::fputs(gpuview::viewNotes().c_str(), stdout);
  return failed == 0 ? 0 : 1;
}

// The command line.
struct Args {
  std::string arch;
  int n = 960;
  bool view = false;
  explore::Range rows, columns;
  std::vector<const explore::SchemeRow*> schemes;
  std::vector<int> chunks = explore::kDefaultChunks;
};

// One word into *args; false for one that is no option or has a bad value.
bool readWord(const std::string& a, Args* args) {
  const std::size_t eq = a.find('=');
  const std::string name = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
  const auto scheme = [&](const std::string& text) {
    const explore::SchemeRow* s = explore::findScheme(text);
    if (s != nullptr) args->schemes.push_back(s);
    return s != nullptr;
  };
  const auto chunk = [&](const std::string& text) {
    int c = 0;
    if (!whole(text, 1, explore::kLongestChunk, &c)) return false;
    args->chunks.push_back(c);
    return true;
  };
  if (name == "--arch" && value.rfind("sm_", 0) == 0 && value.size() > 3) {
    args->arch = value;
    return true;
  }
  if (a == "--view") return args->view = true;
  if (name == "--size") return whole(value, 16, 23170, &args->n);
  if (name == "--rows") return range(value, &args->rows);
  if (name == "--columns") return range(value, &args->columns);
  if (name == "--explore") return args->schemes.clear(), cli::eachItem(value.c_str(), scheme);
  if (name == "--chunks") return args->chunks.clear(), cli::eachItem(value.c_str(), chunk);
  return false;
}

// The points to compile, by scheme and chunk, in the space's order, each said on a line (or why
// it is left out).
std::vector<std::pair<std::string, std::vector<const explore::Point*>>> groupsOf(
    const explore::Space& space) {
  std::vector<std::pair<std::string, std::vector<const explore::Point*>>> groups;
  for (const explore::Point& p : space.points) {
    if (!p.excluded.empty()) {
      std::printf("left out %s: %s\n", p.kernel.name, p.excluded.c_str());
      continue;
    }
    std::printf("point %s %s %d %d %d %s\n", p.kernel.name, p.scheme->name, p.rowBands,
                p.columnGroups, p.chunk, p.member.empty() ? "-" : p.member.c_str());
    const std::string group = std::string(p.scheme->prefix) + "_" + std::to_string(p.chunk);
    if (groups.empty() || groups.back().first != group) groups.push_back({group, {}});
    groups.back().second.push_back(&p);
  }
  return groups;
}

// A group's points as one program, and each alone when that fails; the count that failed.
int compileGroup(const std::string& group, const std::vector<const explore::Point*>& points,
                 const std::string& arch) {
  std::string text;
  for (const explore::Point* p : points) text += p->source;
  gpu::NvrtcResult r = compile(text, group, arch);
  if (r.error.empty()) {
    std::printf("%s\ncubin %zu bytes\n", r.log.c_str(), r.cubin.size());
    return 0;
  }
  int failed = 0;
  for (const explore::Point* p : points) {  // which point: each alone
    r = compile(p->source, p->kernel.name, arch);
    if (!r.error.empty()) {
      std::printf("failed %s: %s\n", p->kernel.name, r.error.c_str());
      ++failed;
    } else {
      std::printf("%s\ncubin %zu bytes\n", r.log.c_str(), r.cubin.size());
    }
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (const explore::SchemeRow& s : explore::kSchemes) args.schemes.push_back(&s);
  for (int i = 1; i < argc; ++i) {
    if (!readWord(argv[i], &args)) {
      return usage("'" + std::string(argv[i]) + "' is not an option or has a bad value");
    }
  }
  if (args.arch.empty()) return usage("--arch=sm_XY is needed");
  const gpuview::ArchRow* row = gpuview::findArch(args.arch);
  std::string nvdisasm;
  if (args.view) {
    if (row == nullptr) {
      return usage("--view knows " + gpuview::archNames() + ", not " + args.arch);
    }
    std::string why;
    nvdisasm = gpuview::findNvdisasm(&why);
    if (nvdisasm.empty()) return usage("--view: " + why);
  }
  // The limits of a CUDA block: 48 KiB of static shared memory.
  gpu::DeviceInfo device;
  device.sharedBytesPerBlock = 48 * 1024;
  const explore::Space space =
      explore::spaceOf(args.schemes, args.rows, args.columns, args.chunks, args.n, device, "");
  const auto groups = groupsOf(space);
  if (args.view) return printView(space, *row, nvdisasm);
  int failed = 0;
  for (const auto& [group, points] : groups) failed += compileGroup(group, points, args.arch);
  return failed == 0 ? 0 : 1;
}
