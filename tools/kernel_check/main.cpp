// kernel-check KERNEL N [options]; kernel-check --resources [--source=FILE]; kernel-check --list
//
// Runs one kernel at any N its region divides, compares the result with the host product element
// for element, and prints "ok KERNEL N" (status 0) or the first mismatch and the number of wrong
// elements (status 1). The options are one table, of the same kind as the program's and with the
// same rows for the device; --help is made from it. Bad arguments: one line on standard error,
// status 2.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device/opencl/opencl_source.h"
#include "device/select.h"
#include "host/ceilings/traffic_model.h"
#include "host/cli/option_table.h"
#include "host/cli/options.h"
#include "host/explore/space.h"
#include "host/gpu_view/view_text.h"
#include "host/harness.h"
#include "host/reference_product.h"
#include "host/statistics.h"
#include "host/verdict.h"
#include "kernels/kernels.h"
#include "memory/counting.h"
#include "memory/macro_lines.h"
#include "tools/kernel_check/kernel_source.h"

namespace {

struct CheckOptions {
  std::string backend = "auto";
  int device = -1;
  std::vector<const char*> positional;  // KERNEL N
  unsigned seed = 1;
  bool fullRange = false, timed = false, resources = false, list = false, help = false;
  bool sourceGiven = false, memory = false, launchOnly = false, gpuView = false;
  std::vector<const gpuview::ArchRow*> gpuArchs = gpuview::defaultArchs();  // --gpu-arch
  const explore::Point* point = nullptr;  // a point of an explored space, named by its kernel
  std::string source;                     // the text of --source's FILE
  std::string sourcePath;                 // FILE
  const memory::MemoryModel* model = &memory::kDefaultModel;
  bool allModels = false;  // --memory-model=all
  int regionRows = 0, regionCols = 0;
  const char* params = nullptr;  // "tiles" or "strides"
  std::vector<std::string> given;
};

using Row = cli::OptionRow<CheckOptions>;

template <bool CheckOptions::*Member>
bool flag(const Row&, const char*, CheckOptions* o) {
  o->*Member = true;
  return true;
}

bool setSeed(const Row& row, const char* v, CheckOptions* o) {
  unsigned long long n = 0;
  if (!cli::parseWhole(v, 0, 4294967295ULL, &n)) {
    return cli::refuse(row.name.c_str(), v, "a whole number from 0 to 4294967295");
  }
  o->seed = static_cast<unsigned>(n);
  return true;
}

// "RxC" with R and C positive multiples of 16.
bool setRegion(const Row& row, const char* v, CheckOptions* o) {
  const char* x = std::strchr(v, 'x');
  unsigned long long r = 0, c = 0;
  if (x == nullptr || !cli::parseWhole(std::string(v, x).c_str(), 16, 4096, &r) ||
      !cli::parseWhole(x + 1, 16, 4096, &c) || r % kernels::kBlockSide != 0 ||
      c % kernels::kBlockSide != 0) {
    return cli::refuse(row.name.c_str(), v, "ROWSxCOLUMNS, multiples of 16, as 64x64");
  }
  o->regionRows = static_cast<int>(r);
  o->regionCols = static_cast<int>(c);
  return true;
}

bool setParams(const Row& row, const char* v, CheckOptions* o) {
  if (std::strcmp(v, "tiles") != 0 && std::strcmp(v, "strides") != 0) {
    return cli::refuse(row.name.c_str(), v, "tiles (A, B, C, N/16) or strides (A, B, C, N, N, N)");
  }
  o->params = v;
  return true;
}

bool setSource(const Row&, const char* v, CheckOptions* o) {
  std::ifstream file(v);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "kernel-check: cannot read %s\n", printable(v).c_str());
    return false;
  }
  const std::string body = text.str();
  const std::string binary = controlByte(body);
  if (!binary.empty()) {
    std::fprintf(stderr, "kernel-check: %s is not kernel text (%s)\n", printable(v).c_str(),
                 binary.c_str());
    return false;
  }
  // Named, so that the compiler's messages and the debug information give FILE's own lines.
  o->source = "#line 1 \"" + std::string(v) + "\"\n" + body;
  o->sourcePath = v;
  o->sourceGiven = true;
  return true;
}

bool setModel(const Row& row, const char* v, CheckOptions* o) {
  o->model = memory::findModel(v);
  o->allModels = std::strcmp(v, "all") == 0;
  if (o->model != nullptr || o->allModels) return true;
  std::string names;
  for (const memory::MemoryModel& m : memory::kModels)
    names += (names.empty() ? "" : ", ") + std::string(m.name);
  return cli::refuse(row.name.c_str(), v, ("a memory model: " + names).c_str());
}

bool setGpuArchs(const Row& row, const char* v, CheckOptions* o) {
  o->gpuArchs.clear();
  const bool ok = cli::eachItem(
      v, [o](const std::string& name) { return gpuview::addArch(name, &o->gpuArchs); });
  if (ok) return true;
  return cli::refuse(
      row.name.c_str(), v,
      ("CUDA architectures separated by commas, each once, of " + gpuview::archNames()).c_str());
}

const std::vector<Row>& optionTable() {
  static const std::vector<Row> rows = {
      {"--seed", nullptr, "S", setSeed, "the program's fill from seed S (1 when not given)"},
      {"--full-range", nullptr, "", flag<&CheckOptions::fullRange>,
       "inputs of any 32-bit value instead of the program's 0 to 1023"},
      {"--time", nullptr, "", flag<&CheckOptions::timed>,
       "also print the best kernel-only time of three more launches and its GOP/s"},
      cli::backendRow<CheckOptions>("device backend"),
      cli::deviceRow<CheckOptions>(),
      {"--source", nullptr, "FILE", setSource,
       "build the kernels of FILE (OpenCL C after the kernel library) in place of the registered "
       "ones; a kernel is MM_KERNEL name(MM_GLOBAL const int* MM_RESTRICT A, MM_GLOBAL const "
       "int* MM_RESTRICT B, MM_GLOBAL int* MM_RESTRICT C, int nb), nb = N / 16, one 16x16 "
       "block per region of C (kernels/tiled.cl is one)"},
      {"--region", nullptr, "RxC", setRegion,
       "the region of a kernel of FILE that is not registered yet (rows x columns of C per block)"},
      {"--params", nullptr, "tiles|strides", setParams,
       "the parameter list of such a kernel: tiles (A, B, C, N/16) or strides (the naive one's)"},
      {"--memory", nullptr, "", flag<&CheckOptions::memory>,
       "count the kernel's memory requests under Oclgrind as a GPU would serve them (first and "
       "last work-groups; the result is not checked)"},
      {"--memory-model", nullptr, "NAME", setModel,
       "the model --memory prints: nvidia (compute capability 5.0 and later, the default), "
       "cc1x (1.2 and 1.3) or all"},
      {"--gpu-view", nullptr, "", flag<&CheckOptions::gpuView>,
       "compile the kernel with NVRTC for CUDA architectures, with no GPU, and print its "
       "registers, occupancy, the instruction mix of its hot loops and the estimate (the "
       "result is not checked; needs a CUDA build and nvdisasm)"},
      {"--gpu-arch", nullptr, "LIST", setGpuArchs,
       "the architectures of --gpu-view, separated by commas (default sm_75,sm_86,sm_90)"},
      {"--launch-only", nullptr, "", flag<&CheckOptions::launchOnly>,
       "launch the kernel once and compare nothing (for runs under a simulator)"},
      {"--resources", nullptr, "", flag<&CheckOptions::resources>,
       "print each kernel's shared and private memory as the runtime reports it"},
      {"--list", nullptr, "", flag<&CheckOptions::list>,
       "print every registered kernel, its region and the smallest N it accepts"},
      {"--help", "-h", "", flag<&CheckOptions::help>, "print this text and exit"},
  };
  return rows;
}

std::string checkUsage() {
  return "usage: kernel-check KERNEL N [options]\n"
         "       kernel-check --resources [--source=FILE]\n"
         "       kernel-check --list\n"
         "\n"
         "Runs one kernel at any N its region divides and compares it with the host product "
         "element\n"
         "for element: prints 'ok KERNEL N' (status 0) or the first wrong element and how many "
         "are\n"
         "wrong (status 1). Bad arguments: one line on standard error, status 2.\n"
         "\n"
         "options:\n" +
         cli::helpOf(optionTable());
}

int usage(const std::string& why) {
  std::fprintf(stderr, "kernel-check: %s\n", why.c_str());
  return kUsageStatus;
}

int printResources() {
  for (const kernels::KernelInfo& k : kernels::kKernels) {
    gpu::KernelResources r;
    if (gpu::kernelResources(k.name, &r) != gpu::kSuccess) {
      gpu::getLastError();
      std::printf("%s missing\n", k.name);
      continue;
    }
    std::printf("%s local %lld private %lld\n", k.name, r.sharedBytes, r.localBytes);
  }
  return 0;
}

int printList() {
  for (const kernels::KernelInfo& k : kernels::kKernels) {
    std::printf("%s %dx%d %d\n", k.name, k.regionRows, k.regionCols, kernels::smallestSize(k));
  }
  return 0;
}

// A registered kernel's source file as the embedded program holds it (from its #line marker to
// the next file's), or "" when the program has none of that name.
std::string registeredFile(const char* source) {
  const std::string program = kOpenClKernelSource;
  const std::string marker = std::string("#line 1 \"kernels/") + source + "\"\n";
  const std::size_t at = program.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t end = program.find("#line 1 \"", at + marker.size());
  return program.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Why --source's file could not be built, as one line: the compiler's first error, named for
// the file, where the build failed; the device's reason otherwise.
std::string buildFailure(const CheckOptions& o, const std::string& why) {
  const std::string marker = "CL_BUILD_PROGRAM_FAILURE: ";
  const std::size_t at = why.find(marker);
  if (at == std::string::npos) return why;
  return o.sourcePath + " does not compile: " + why.substr(at + marker.size());
}

// Whether the built --source program has the kernel, declared with its form's parameters (three
// pointers, then the block count, or the three strides); if not, one line naming those it has,
// or what its declaration lacks.
bool sourceHas(const CheckOptions& o, const kernels::KernelInfo& k) {
  const char* kernel = k.name;
  gpu::KernelResources r;
  if (gpu::kernelResources(kernel, &r) == gpu::kSuccess) {
    const bool strides = k.params == kernels::Params::Strides;
    if (!strides && k.params != kernels::Params::TileCount) return true;
    const std::vector<std::string> parameters = kernelsource::declaredParameters(o.source, kernel);
    const auto pointer = [](const std::string& p) { return p.find('*') != std::string::npos; };
    const std::size_t count = strides ? 6 : 4;
    bool fits = parameters.size() == count;
    for (std::size_t i = 0; fits && i < count; ++i) fits = pointer(parameters[i]) == (i < 3);
    if (parameters.empty() || fits) return true;
    std::fprintf(stderr,
                 "kernel-check: %s: %s takes %zu parameters; a kernel here takes (MM_GLOBAL "
                 "const int* MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B, MM_GLOBAL int* "
                 "MM_RESTRICT C, %s)\n",
                 o.sourcePath.c_str(), kernel, parameters.size(),
                 strides ? "int strideAC, int strideB, int termCount" : "int nb");
    return false;
  }
  gpu::getLastError();
  std::string names;
  for (const std::string& k : kernelsource::declaredKernels(o.source))
    names += (names.empty() ? "" : ", ") + k;
  std::fprintf(
      stderr, "kernel-check: %s has no kernel %s%s\n", o.sourcePath.c_str(), kernel,
      names.empty() ? " (it declares none with MM_KERNEL)" : (" (it has " + names + ")").c_str());
  return false;
}

// A registered scheme member's kernel text: its member line, written from its registry row and
// placed at that row's line of kernels/algorithms.def, with the scheme's macros written out so
// that a message or a memory site names the scheme's own line of the access.
std::string registeredMember(const kernels::KernelInfo& k) {
  const std::string registry = registeredFile("algorithms.def");
  const std::size_t at = registry.find("MM_ALGORITHM(" + std::string(k.name) + ",");
  // The marker line is the file's line 0.
  const long line =
      at == std::string::npos ? 1 : std::count(registry.begin(), registry.begin() + long(at), '\n');
  return memory::writtenOut(kOpenClLibrarySource,
                            "#line " + std::to_string(line) + " \"kernels/algorithms.def\"\n" +
                                kernels::memberLine(k.memberMacro, k.name, k.memberArguments) +
                                "\n");
}

// The point of any scheme's space (R and S up to the largest factor, the default chunks) whose
// kernel has that name, or nullptr. Its space lives as long as the program.
const explore::Point* pointNamed(const std::string& name) {
  static std::deque<explore::Space> spaces;
  gpu::DeviceInfo device;  // a CUDA block's static shared memory is the limit
  device.sharedBytesPerBlock = 48 * 1024;
  const explore::Range all{1, explore::kLargestFactor};
  for (const explore::SchemeRow& s : explore::kSchemes) {
    if (name.rfind(s.prefix, 0) != 0) continue;
    // The region's constraint does not hold at this N: N = the region's own size always fits.
    spaces.push_back(explore::spaceOf({&s}, all, all, explore::kDefaultChunks, 0, device, ""));
    for (const explore::Point& p : spaces.back().points) {
      if (name == p.kernel.name && !p.source.empty()) return &p;
    }
  }
  return nullptr;
}

// The kernel to check: a registered one, or one of --source described by --region and --params
// (*trial holds it). On a bad description prints one line and gives nullptr.
const kernels::KernelInfo* kernelOf(CheckOptions* o, kernels::KernelInfo* trial) {
  const char* name = o->positional[0];
  // Any name the algorithm has: its kernel's, its number, its summary label.
  const AlgorithmRow* row = findAlgorithm(name);
  const kernels::KernelInfo* registered = row != nullptr ? row->kernel : nullptr;
  const bool described = o->regionRows > 0 || o->params != nullptr;
  if (registered != nullptr && described) {
    usage(std::string(name) + " is registered; its region and parameters are its registry row's");
    return nullptr;
  }
  if (registered != nullptr) return registered;
  if (!o->sourceGiven && (o->point = pointNamed(name)) != nullptr) return &o->point->kernel;
  if (!(o->sourceGiven && o->regionRows > 0)) {
    std::string names;
    for (const kernels::KernelInfo& k : kernels::kKernels) names += std::string(" ") + k.name;
    usage(std::string("unknown kernel '") + name + "' (kernels:" + names +
          ", or an algorithm's number or summary label, as 33 or GPU33, or a point of an "
          "explored space, as mmSharedSum_4x5; an unregistered kernel needs --source=FILE and "
          "--region=RxC)");
    return nullptr;
  }
  const bool identifier = std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_';
  for (const char* c = name; *c != '\0'; ++c) {
    if (!identifier || !(std::isalnum(static_cast<unsigned char>(*c)) || *c == '_')) {
      usage("'" + std::string(name) + "' is not a kernel name (letters, digits and _)");
      return nullptr;
    }
  }
  // A shared-sum member finds its shape under its own name, as a registered one does.
  const bool strides = o->params != nullptr && std::strcmp(o->params, "strides") == 0;
  *trial =
      kernels::makeKernel(name, "", strides ? kernels::Params::Strides : kernels::Params::TileCount,
                          kernels::Scheme::SharedSum, o->regionRows / kernels::kBlockSide,
                          o->regionCols / kernels::kBlockSide);
  o->source = "MM_KERNEL_SHAPE(" + std::string(name) + ", " + std::to_string(trial->rowBands) +
              ", " + std::to_string(trial->columnGroups) + ")\n" + o->source;
  return trial;
}

// The kernel against the host product's result at N, on the program's fill or on full-range
// inputs.
int check(const kernels::KernelInfo& kernel, int N, const CheckOptions& o) {
  const std::size_t count = std::size_t(N) * N;
  std::vector<int> A(count), B(count), got(count);
  std::srand(o.seed);
  std::mt19937 wide(o.seed);
  for (std::size_t i = 0; i < count; ++i) {
    A[i] = o.fullRange ? static_cast<int>(wide()) : std::rand() % 1024;
    B[i] = o.fullRange ? static_cast<int>(wide()) : std::rand() % 1024;
  }
  const AlgorithmRow row{0, 0, kernel.name, kernel.name, 0, &kernel};
  timeGpuAlgorithm(row, A.data(), B.data(), N, got.data());
  if (o.launchOnly) {
    std::printf("launched %s %d\n", kernel.name, N);
    return 0;
  }
  // The fast reference product: the host product's wrapping sums (a unit test holds the two
  // equal), blocked and on every core.
  const std::vector<int> expected = referenceProduct(A.data(), B.data(), N);
  const Verdict v = compareResults(got, expected, N);
  if (!v.ok()) {
    std::printf("mismatch %s %d: %s\n", kernel.name, N, verdictText(v).c_str());
    return 1;
  }
  std::printf("ok %s %d\n", kernel.name, N);
  if (o.timed) {
    float best = 0;
    for (int i = 0; i < 3; ++i) {
      float ms = 0;
      timeGpuAlgorithm(row, A.data(), B.data(), N, got.data(), &ms);
      best = i == 0 ? ms : std::min(best, ms);
    }
    // A multiply-add is two operations.
    std::printf("time %s %d: %.3f ms kernel-only, %.3f GOP/s, %.3f GMAC/s\n", kernel.name, N, best,
                gops(N, best), gops(N, best) / 2);
  }
  return 0;
}

// The kernel's memory requests counted under Oclgrind: this program again, in a child process
// (memory/counting.h).
int countMemory(const kernels::KernelInfo& kernel, int N, const CheckOptions& o, bool registered) {
  const std::string missing = memory::countingProblem();
  if (!missing.empty()) return usage("--memory: " + missing);
  memory::CountRequest request;
  request.kernel = kernel.name;  // the plugin counts the kernel of that name
  request.n = N;
  request.options = {"--seed=" + std::to_string(o.seed)};
  if (o.sourceGiven) request.sourcePath = o.sourcePath;
  request.regionRows = o.regionRows;
  request.regionCols = o.regionCols;
  if (o.params != nullptr) request.options.push_back(std::string("--params=") + o.params);
  memory::KernelCounts counts;
  std::string error;
  if (!memory::countKernel(request, &counts, &error)) {
    std::fprintf(stderr, "kernel-check: %s\n", error.c_str());
    return 1;
  }
  const Traffic model = trafficOf(kernel);
  for (const memory::MemoryModel& m : memory::kModels) {
    if (!o.allModels && &m != o.model) continue;
    std::fputs(memory::countsText(counts, m, registered ? model.globalWordsPerMad : -1,
                                  registered ? model.sharedWordsPerMad : -1)
                   .c_str(),
               stdout);
  }
  return 0;
}

// The kernel's GPU view: compiled with NVRTC for each architecture asked for, read back and
// printed as a table.
int printGpuView(const kernels::KernelInfo& kernel, const CheckOptions& o) {
  const std::string problem = gpuview::toolsProblem(gpu::cudaCompiler());
  if (!problem.empty()) return usage("--gpu-view: " + problem);
  std::string why;
  const std::string nvdisasm = gpuview::findNvdisasm(&why);
  // A point or a kernel of --source comes after the library; a registered one is the registry's.
  gpuview::Program program{
      std::string(kernel.name) + ".cu", "", {{kRegistrySource, {kernel.name}}}};
  if (o.point != nullptr || o.sourceGiven) {
    program.prefix = std::string(kOpenClLibrarySource) + "\n";
    program.parts.front().text = o.point != nullptr ? o.point->source : o.source;
  }
  const auto views = gpuview::viewPrograms({program}, o.gpuArchs, gpu::cudaCompiler(), nvdisasm);
  const gpuview::KernelView& v = views.at(kernel.name);
  if (!v.error.empty()) {
    std::fprintf(stderr, "kernel-check: --gpu-view: %s: %s\n", kernel.name, v.error.c_str());
    return 1;
  }
  const int width = std::max<int>(6, int(std::strlen(kernel.name)));
  std::fputs((gpuview::viewHeading(width) + gpuview::viewRowsOf(kernel.name, width, v) +
              gpuview::viewNotes())
                 .c_str(),
             stdout);
  return 0;
}

// The backend's options of a run of this command.
gpu::OpenOptions openOptionsOf(const CheckOptions& o) {
  gpu::OpenOptions open;
  open.program = "kernel-check";
  open.backend = o.backend;
  open.device = o.device;
  open.announce = false;
  open.kernelTiming = o.timed;
  if (o.sourceGiven) open.openClSource = &o.source;
  return open;
}

// The size word, checked against the kernel's region; 0 after the usage line when it is bad.
int sizeOf(const CheckOptions& o, const kernels::KernelInfo& kernel) {
  unsigned long long n = 0;
  if (!cli::parseWhole(o.positional[1], 1, 8192, &n)) {
    usage("N must be a whole number, 1 to 8192");
    return 0;
  }
  const int N = static_cast<int>(n);
  if (!kernels::fitsSize(kernel, N)) {
    usage("N = " + std::to_string(N) + " is not a multiple of the " +
          std::to_string(kernel.regionRows) + "x" + std::to_string(kernel.regionCols) +
          " region of " + kernel.name);
    return 0;
  }
  return N;
}

// The kernel checked (and timed) on the device at N. A registered kernel is built alone on
// OpenCL: the library and its own source file. Under Oclgrind (the race and memory checks) that
// is a seventh of the time the whole program takes.
int checkOnDevice(const CheckOptions& o, const kernels::KernelInfo& kernel, int N) {
  gpu::OpenOptions open = openOptionsOf(o);
  std::string alone;
  if (o.point != nullptr) {
    alone = o.point->source;
    open.openClSource = &alone;
  } else if (!o.sourceGiven) {
    alone = kernels::isMember(kernel) ? registeredMember(kernel) : registeredFile(kernel.source);
    if (!alone.empty()) open.openClSource = &alone;
  }
  std::string failure;
  if (o.sourceGiven) open.failure = &failure;
  if (!gpu::openBackend(open)) {
    if (!failure.empty())
      std::fprintf(stderr, "kernel-check: %s\n", buildFailure(o, failure).c_str());
    return 1;
  }
  if (o.sourceGiven && !sourceHas(o, kernel)) return 1;
  return check(kernel, N, o);
}

// --list and --resources, which take no kernel; -1 when neither was asked.
int answerAlone(const CheckOptions& o) {
  if (o.list) {
    if (!o.positional.empty() || o.resources) return usage("--list takes nothing else");
    return printList();
  }
  if (!o.resources) return -1;
  if (!o.positional.empty()) return usage("--resources takes no kernel or size");
  return gpu::openBackend(openOptionsOf(o)) ? printResources() : 1;
}

}  // namespace

int main(int, char** argv) {
  cli::setProgramName("kernel-check");
  CheckOptions o;
  cli::WordHooks<CheckOptions> hooks;
  hooks.positional = [&o](const char* word) { o.positional.push_back(word); };
  if (!cli::parseWords(argv, optionTable(), hooks, &o, &o.given)) return kUsageStatus;
  if (o.help) {
    std::fputs(checkUsage().c_str(), stdout);
    return 0;
  }
  if (const int status = answerAlone(o); status >= 0) return status;
  if (o.positional.size() != 2) return usage("expected KERNEL N (see --help)");
  kernels::KernelInfo trial{};
  const kernels::KernelInfo* kernel = kernelOf(&o, &trial);
  if (kernel == nullptr) return kUsageStatus;
  const int N = sizeOf(o, *kernel);
  if (N == 0) return kUsageStatus;
  if (o.gpuView) return printGpuView(*kernel, o);
  if (o.memory) return countMemory(*kernel, N, o, kernel != &trial);
  return checkOnDevice(o, *kernel, N);
}
