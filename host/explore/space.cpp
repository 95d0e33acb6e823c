#include "host/explore/space.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "device/device.h"
#include "device/opencl/opencl_source.h"
#include "device/progress.h"
#include "host/record.h"

namespace explore {

namespace {

constexpr unsigned kPointColour = 0x808080;

// The member line of the registry member with this name, as its source declares it
// ("MM_SHARED_SUM_KERNEL(mnozenjeMatrica2_2, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16)"), or "" when
// the program's text has none.
std::string memberLine(const char* kernel) {
  const std::string text = kOpenClKernelSource;
  const std::string opening = std::string("MM_SHARED_SUM_KERNEL(") + kernel + ",";
  const std::size_t at = text.find(opening);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find(')', at) + 1 - at);
}

// A point's kernel text: the member line of the registry member of the same shape under the
// point's own name, so that it is that member's kernel; else the scheme's most common member
// line (one staging barrier, a loop of 16).
std::string pointSource(const std::string& name, const std::string& member, int r, int s) {
  std::string line = member.empty() ? "" : memberLine(member.c_str());
  if (line.empty()) {
    line = "MM_SHARED_SUM_KERNEL(" + name + ", MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16)";
  } else {
    line.replace(std::strlen("MM_SHARED_SUM_KERNEL("), member.size(), name);
  }
  return "MM_KERNEL_SHAPE(" + name + ", " + std::to_string(r) + ", " + std::to_string(s) + ")\n" +
         line + "\n";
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

}  // namespace

const SchemeRow* findScheme(const std::string& name) {
  for (const SchemeRow& s : kSchemes) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::string schemeNames() {
  std::string names;
  for (const SchemeRow& s : kSchemes) names += (names.empty() ? "" : ", ") + std::string(s.name);
  return names;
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

Space spaceOf(const SchemeRow& scheme, Range rows, Range columns, int n,
              const gpu::DeviceInfo& device, const std::string& prelude) {
  Space space;
  space.scheme = &scheme;
  space.rows = rows;
  space.columns = columns;
  space.n = n;
  space.prelude = prelude;
  int index = 0;
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int s = columns.first; s <= columns.last; ++s, ++index) {
      Point& p = space.points.emplace_back();
      p.rowBands = r;
      p.columnGroups = s;
      for (const kernels::KernelInfo& k : kernels::kKernels) {
        if (k.scheme == scheme.scheme && k.rowBands == r && k.columnGroups == s) p.member = k.name;
      }
      const std::string shape = std::to_string(r) + "x" + std::to_string(s);
      const std::string& name = space.names.emplace_back(std::string("mmPoint_") + shape);
      const std::string& label = space.names.emplace_back(
          std::string(scheme.name) + " " + std::to_string(r) + "*" + std::to_string(s));
      const std::string& summary = space.names.emplace_back("P" + shape);
      p.kernel =
          kernels::makeKernel(name.c_str(), "", kernels::Params::TileCount, scheme.scheme, r, s);
      p.row = AlgorithmRow{kSlotCount + index, scheme.numbers + 100 * r + s,
                           label.c_str(),      summary.c_str(),
                           kPointColour,       &p.kernel,
                           kernels::Set::Point};
      p.excluded = constraintBroken(p.kernel, n, device);
      p.source = pointSource(name, p.member, r, s);
    }
  }
  return space;
}

void compilePoints(Space* space, bool progress) {
  const gpu::Progress line(progress);
  const int count = space->measuredCount();
  int done = 0;
  for (Point& p : space->points) {
    if (!p.excluded.empty()) continue;
    line.start("[compiling " + std::to_string(++done) + "/" + std::to_string(count) + "] " +
               p.row.pageLabel);
    const auto begin = std::chrono::steady_clock::now();
    std::string message;
    if (!gpu::backend().buildKernels(space->prelude + p.source, {p.kernel.name}, &message)) {
      p.excluded = "it does not compile: " + message;
    }
    p.compileMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    line.end("%.0f ms", p.compileMs);
  }
}

}  // namespace explore
