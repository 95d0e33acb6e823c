#include "host/explore/space.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device.h"
#include "device/opencl/opencl_source.h"
#include "device/progress.h"
#include "host/record.h"

namespace explore {

namespace {

constexpr unsigned kPointColour = 0x808080;

// The member line of the registry kernel of that name as its source declares it with the
// scheme's macro ("MM_SHARED_SUM_KERNEL(mnozenjeMatrica2_2, MM_ONE_STAGING_BARRIER,
// MM_LOOP_OF_16)"), or "" when it is no member of the scheme.
std::string memberLine(const SchemeRow& scheme, const char* kernel) {
  const std::string text = kOpenClKernelSource;
  const std::string opening = std::string(scheme.macro) + "(" + kernel;
  for (std::size_t at = text.find(opening); at != std::string::npos;
       at = text.find(opening, at + 1)) {
    const char next = text[at + opening.size()];
    if (next == ',' || next == ')') return text.substr(at, text.find(')', at) + 1 - at);
  }
  return "";
}

// A chunked member line's chunk length: its last argument, a whole number.
int chunkOf(const std::string& line) {
  const std::size_t comma = line.rfind(',');
  return comma == std::string::npos ? 0 : std::atoi(line.c_str() + comma + 1);
}

// The registry member of the scheme with the point's shape (and chunk), by kernel name; "" for
// none.
std::string memberOf(const SchemeRow& scheme, int r, int s, int chunk) {
  for (const kernels::KernelInfo& k : kernels::kKernels) {
    if (k.rowBands != r || k.columnGroups != s) continue;
    const std::string line = memberLine(scheme, k.name);
    if (!line.empty() && (!scheme.chunked || chunkOf(line) == chunk)) return k.name;
  }
  return "";
}

// A point's kernel text: the member line of the registry member of the same shape under the
// point's own name, so that it is that member's kernel; else the scheme's macro with its usual
// arguments (and the chunk).
std::string pointSource(const Point& p, const std::string& name) {
  std::string line = p.member.empty() ? "" : memberLine(*p.scheme, p.member.c_str());
  if (line.empty()) {
    line = std::string(p.scheme->macro) + "(" + name + p.scheme->arguments +
           (p.scheme->chunked ? ", " + std::to_string(p.chunk) : "") + ")";
  } else {
    line.replace(std::strlen(p.scheme->macro) + 1, p.member.size(), name);
  }
  return "MM_KERNEL_SHAPE(" + name + ", " + std::to_string(p.rowBands) + ", " +
         std::to_string(p.columnGroups) + ")\n" + line + "\n";
}

std::string kib(long long bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// Why the point cannot run at N on the device, or "".
std::string constraintBroken(const kernels::KernelInfo& k, int n, const gpu::DeviceInfo& device) {
  if (n % k.regionRows != 0 || n % k.regionCols != 0) {
    return "its " + std::to_string(k.regionRows) + "x" + std::to_string(k.regionCols) +
           " region does not divide N = " + std::to_string(n);
  }
  constexpr long long kStaticLimit = 48 * 1024;  // what a CUDA block may declare statically
  if (k.sharedBytes > kStaticLimit) {
    return "its shared arrays (" + kib(k.sharedBytes) + ") exceed the " + kib(kStaticLimit) +
           " a block may declare";
  }
  if (device.sharedBytesPerBlock > 0 &&
      static_cast<unsigned long long>(k.sharedBytes) > device.sharedBytesPerBlock) {
    return "its shared arrays (" + kib(k.sharedBytes) + ") exceed the device's " +
           kib(static_cast<long long>(device.sharedBytesPerBlock));
  }
  return "";
}

// Why the built kernel cannot run as the scheme means it to, by what the backend reports of it,
// or "": its registers spill to local memory (where the backend counts registers, as CUDA's
// does), or its resources leave fewer threads per block than a 16x16 block has.
std::string resourcesBroken(gpu::Backend& backend, const char* kernel) {
  gpu::KernelResources r;
  if (backend.kernelResources(kernel, &r) != gpu::kSuccess) return "";
  if (r.registers >= 0 && r.localBytes > 0) {
    return "its registers spill: " + std::to_string(r.localBytes) +
           " bytes of local memory per thread beside its " + std::to_string(r.registers) +
           " registers";
  }
  if (r.maxThreadsPerBlock >= 0 && r.maxThreadsPerBlock < kernels::kBlockThreads) {
    return "it can run only " + std::to_string(r.maxThreadsPerBlock) +
           " threads per block, fewer than the " + std::to_string(kernels::kBlockThreads) +
           " of a 16x16 block" +
           (r.registers >= 0 ? " (" + std::to_string(r.registers) + " registers each)" : "");
  }
  return "";
}

}  // namespace

const SchemeRow* findScheme(const std::string& name) {
  for (const SchemeRow& s : kSchemes) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::string namesOf(const std::vector<const SchemeRow*>& schemes) {
  std::string names;
  for (const SchemeRow* s : schemes) names += (names.empty() ? "" : ", ") + std::string(s->name);
  return names;
}

std::string schemeNames() {
  std::vector<const SchemeRow*> all;
  for (const SchemeRow& s : kSchemes) all.push_back(&s);
  return namesOf(all);
}

int Space::measuredCount() const {
  int count = 0;
  for (const Point& p : points) count += p.excluded.empty() ? 1 : 0;
  return count;
}

const Point* Space::pointOf(const AlgorithmRow* row) const {
  for (const Point& p : points) {
    if (&p.row == row) return &p;
  }
  return nullptr;
}

Space spaceOf(const std::vector<const SchemeRow*>& schemes, Range rows, Range columns,
              const std::vector<int>& chunks, int n, const gpu::DeviceInfo& device,
              const std::string& prelude) {
  Space space;
  space.schemes = schemes;
  space.rows = rows;
  space.columns = columns;
  space.n = n;
  space.prelude = prelude;
  for (const SchemeRow* scheme : schemes) {
    if (scheme->chunked) space.chunks = chunks;
  }
  int index = 0;
  for (const SchemeRow* scheme : schemes) {
    for (const int chunk : scheme->chunked ? chunks : std::vector<int>{0}) {
      for (int r = rows.first; r <= rows.last; ++r) {
        for (int s = columns.first; s <= columns.last; ++s, ++index) {
          Point& p = space.points.emplace_back();
          p.scheme = scheme;
          p.rowBands = r;
          p.columnGroups = s;
          p.chunk = chunk;
          p.member = memberOf(*scheme, r, s, chunk);
          const std::string shape = std::to_string(r) + "x" + std::to_string(s) +
                                    (chunk > 0 ? "_" + std::to_string(chunk) : "");
          const std::string& name =
              space.names.emplace_back(std::string(scheme->prefix) + "_" + shape);
          const std::string& label = space.names.emplace_back(
              std::string(scheme->name) + " " + std::to_string(r) + "*" + std::to_string(s) +
              (chunk > 0 ? ", " + std::to_string(chunk) + " terms" : ""));
          const std::string& summary = space.names.emplace_back("P" + shape);
          p.kernel = kernels::makeKernel(name.c_str(), "", kernels::Params::TileCount,
                                         scheme->scheme, r, s);
          p.row = AlgorithmRow{kNoSlot,
                               scheme->numbers + 10000 * chunk + 100 * r + s,
                               label.c_str(),
                               summary.c_str(),
                               kPointColour,
                               &p.kernel,
                               kernels::Set::Point};
          p.excluded = constraintBroken(p.kernel, n, device);
          p.source = pointSource(p, name);
        }
      }
    }
  }
  return space;
}

void compilePoints(Space* space, gpu::Backend& backend, bool progress) {
  const gpu::Progress line(progress);
  const int count = space->measuredCount();
  int done = 0;
  for (Point& p : space->points) {
    if (!p.excluded.empty()) continue;
    line.start("[compiling " + std::to_string(++done) + "/" + std::to_string(count) + "] " +
               p.row.pageLabel);
    const auto begin = std::chrono::steady_clock::now();
    std::string message;
    if (!backend.buildKernels(space->prelude + p.source, {p.kernel.name}, &message)) {
      p.excluded = "it does not compile: " + message;
    }
    p.compileMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (p.excluded.empty()) p.excluded = resourcesBroken(backend, p.kernel.name);
    line.end("%.0f ms", p.compileMs);
  }
}

}  // namespace explore
