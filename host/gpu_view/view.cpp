/*
 * Compiles each program for each architecture and joins two readings of the result by kernel name:
 * resources from the compiler's log and code from the disassembler's listing. Each architecture
 * runs on its own thread and fills its own map, and the maps are merged once all threads have
 * joined. A failed compilation is retried part by part, while a failed listing is recorded against
 * all of the program's kernels. Failures end up as text in the kernel's view, so one kernel's
 * error doesn't stop the others.
 */
#include "host/gpu_view/view.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "host/gpu_view/ptxas_report.h"

// posix_spawn below takes the child's environment explicitly; this passes on the process's own.
extern char** environ;

namespace gpuview {

namespace {

#ifndef MATMUL_TOOLS_DIR
#define MATMUL_TOOLS_DIR ""
#endif
// Where scripts/install-tools puts NVIDIA's nvdisasm wheel.
constexpr const char kProjectNvdisasm[] = MATMUL_TOOLS_DIR "/nvdisasm/nvidia/cu13/bin/nvdisasm";

bool executable(const std::string& path) {
  struct stat s {};
  // The regular-file test matters because directories usually pass the X_OK check too.
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory by POSIX convention. The first match wins.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (executable(candidate)) return candidate;
  }
  return "";
}

// A file that can't be opened reads as an empty string, not as an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own for the cubin and the listing, removed when done.
struct Scratch {
  std::string dir;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/gpu-view-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern becomes the folder's real name. On failure
    // dir stays empty, which disassemble checks.
    if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
  }
  ~Scratch() {
    // rmdir removes only an empty folder, so the files go first. These names must match the ones
    // disassemble creates.
    for (const char* f : {"/code.cubin", "/code.sass", "/code.err"}) std::remove((dir + f).c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

// nvdisasm's listing of a cubin, or false with its message.
bool disassemble(const std::string& nvdisasm, const std::vector<char>& cubin, std::string* text,
                 std::string* error) {
  // Lives until the function returns, so both output files can still be read before its destructor
  // deletes them.
  Scratch s;
  if (s.dir.empty()) {
    *error = "no temporary folder for the cubin";
    return false;
  }
  const std::string code = s.dir + "/code.cubin", out = s.dir + "/code.sass",
                    err = s.dir + "/code.err";
  // The temporary stream closes at the end of this statement, which flushes the cubin to disk
  // before the child opens it.
  std::ofstream(code, std::ios::binary).write(cubin.data(), std::streamsize(cubin.size()));
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  // The child reads nothing and writes to files, so the parent can simply wait for it without
  // draining pipes.
  posix_spawn_file_actions_addopen(&io, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&io, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string program = nvdisasm, print = "--print-code";
  char* args[] = {program.data(), print.data(), const_cast<char*>(code.c_str()), nullptr};
  pid_t pid = 0;
  // The path is used as given: posix_spawn, unlike posix_spawnp, does no PATH search.
  const int spawned = posix_spawn(&pid, nvdisasm.c_str(), &io, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&io);
  int status = 0;
  // waitpid runs only if the spawn succeeded. Death by a signal counts as failure, as does a
  // nonzero exit code.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::string message = readAll(err);
    // Only the first line of the tool's message is kept, so the error stays on one line.
    if (const std::size_t end = message.find('\n'); end != std::string::npos) message.resize(end);
    *error = nvdisasm + " failed" + (message.empty() ? "" : ": " + message);
    return false;
  }
  *text = readAll(out);
  return true;
}

// One compilation's kernels on one architecture into views; false with the error.
bool readBack(const gpu::NvrtcResult& r, const std::vector<std::string>& kernels,
              const ArchRow& arch, const std::string& nvdisasm,
              std::map<std::string, KernelView>* views, std::string* error) {
  std::string listing;
  // False means that there is no listing at all. A kernel missing from the log or the listing is
  // noted in its own view instead, and the function still returns true.
  if (!disassemble(nvdisasm, r.cubin, &listing, error)) return false;
  const std::map<std::string, Resources> resources = resourcesFromLog(r.log);
  const std::map<std::string, Function> functions = functionsOf(listing);
  for (const std::string& k : kernels) {
    KernelView& v = (*views)[k];
    const auto res = resources.find(k);
    const auto fn = functions.find(k);
    if (res == resources.end() || fn == functions.end()) {
      v.error = (res == resources.end() ? "ptxas reported nothing for it on "
                                        : "nvdisasm listed no code for it on ") +
                std::string(arch.name);
      continue;
    }
    ArchView a;
    // The view keeps a pointer, so the caller's architecture rows must outlive the returned views.
    a.arch = &arch;
    a.resources = res->second;
    a.occupancy = occupancyOf(arch, a.resources, kThreadsPerBlock);
    a.mix = mixOf(fn->second);
    v.archs.push_back(a);
  }
  return true;
}

// One architecture's views of every program's kernels.
std::map<std::string, KernelView> viewOn(const ArchRow* arch, const std::vector<Program>& programs,
                                         Compiler compile, const std::string& nvdisasm) {
  std::map<std::string, KernelView> views;
  for (const Program& p : programs) {
    std::string text = p.prefix;
    std::vector<std::string> kernels;
    for (const Program::Part& part : p.parts) {
      text += part.text;
      kernels.insert(kernels.end(), part.kernels.begin(), part.kernels.end());
    }
    // The combined program goes first: when it compiles, one compilation and one listing serve all
    // its kernels.
    gpu::NvrtcResult r = compile(text, p.name, arch->name);
    std::string error;
    if (r.error.empty() && readBack(r, kernels, *arch, nvdisasm, &views, &error)) continue;
    // error is set only by a failed listing, so an empty one here means that the compilation
    // failed and the parts are worth trying alone.
    if (!error.empty()) {  // the listing failed: the same for every part
      for (const std::string& k : kernels) views[k].error = error;
      continue;
    }
    for (const Program::Part& part : p.parts) {
      // The part's first kernel serves as the source name, so each part must name at least one
      // kernel.
      r = compile(p.prefix + part.text, part.kernels.front(), arch->name);
      if (r.error.empty() && readBack(r, part.kernels, *arch, nvdisasm, &views, &error)) continue;
      for (const std::string& k : part.kernels) {
        views[k].error = "on " + std::string(arch->name) + ": " + (error.empty() ? r.error : error);
      }
    }
  }
  return views;
}

}  // namespace

std::string findNvdisasm(std::string* why) {
  if (const char* named = std::getenv("NVDISASM"); named != nullptr && *named != '\0') {
    // A set NVDISASM is final: if it isn't executable the search stops with a reason and doesn't
    // fall back to another copy.
    if (executable(named)) return named;
    *why = std::string("NVDISASM=") + named + " is not an executable file";
    return "";
  }
  if (executable(kProjectNvdisasm)) return kProjectNvdisasm;
  if (std::string found = onPath("nvdisasm"); !found.empty()) return found;
  *why =
      "nvdisasm was not found (scripts/install-tools installs NVIDIA's nvidia-cuda-nvdisasm into "
      "the project's .tools/; NVDISASM=PATH names another)";
  return "";
}

std::string toolsProblem(Compiler compile) {
  if (compile == nullptr) return "this build has no NVRTC (it was built without CUDA)";
  std::string why;
  // The returned path is dropped; why stays empty when a tool is found, and that is the answer.
  findNvdisasm(&why);
  return why;
}

std::map<std::string, KernelView> viewPrograms(const std::vector<Program>& programs,
                                               const std::vector<const ArchRow*>& archs,
                                               Compiler compile, const std::string& nvdisasm) {
  // Each architecture on a thread of its own: NVRTC compiles programs apart at once.
  std::vector<std::map<std::string, KernelView>> byArch(archs.size());
  std::vector<std::thread> threads;
  for (std::size_t a = 0; a < archs.size(); ++a) {
    // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed. The
    // index is captured by value because the loop goes on changing it. compile is called from
    // several threads at once.
    threads.emplace_back([&, a] { byArch[a] = viewOn(archs[a], programs, compile, nvdisasm); });
  }
  for (std::thread& t : threads) t.join();
  std::map<std::string, KernelView> views;
  // Going through the slots in order keeps the views in the order of archs, whichever thread
  // finished first.
  for (const auto& one : byArch) {
    for (const auto& [kernel, v] : one) {
      KernelView& all = views[kernel];
      all.archs.insert(all.archs.end(), v.archs.begin(), v.archs.end());
      // The first error in that order is kept. A kernel can have views from some architectures and
      // an error from another.
      if (all.error.empty()) all.error = v.error;
    }
  }
  return views;
}

}  // namespace gpuview
