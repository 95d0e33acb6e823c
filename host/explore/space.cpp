#include "host/explore/space.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device.h"
#include "device/progress.h"
#include "host/machine/vector_lanes.h"
#include "host/record.h"

namespace explore {

namespace {

// The registry kernel of that name, or nullptr.
const kernels::KernelInfo* registered(const std::string& name) {
  for (const kernels::KernelInfo& k : kernels::kKernels) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// A chunked member's chunk length: its row's one argument, a whole number of terms.
int chunkOf(const kernels::KernelInfo& k) { return std::atoi(k.memberArguments); }

bool sameTile(const kernels::VectorTileShape& a, const kernels::VectorTileShape& b) {
  return a.rows == b.rows && a.vectors == b.vectors && a.width == b.width && a.unroll == b.unroll &&
         a.chunk == b.chunk;
}

// The registry member of the scheme with the point's shape (and chunk, or tile), by kernel name;
// "" for none. A row is the scheme's member when its macro is the scheme's.
std::string memberOf(const SchemeRow& scheme, const Point& p) {
  for (const kernels::KernelInfo& k : kernels::kKernels) {
    if (k.rowBands != p.rowBands || k.columnGroups != p.columnGroups) continue;
    if (std::strcmp(k.memberMacro, scheme.macro) != 0) continue;
    if (scheme.chunked && chunkOf(k) != p.chunk) continue;
    if (!scheme.tiled || sameTile(k.tile, p.tile)) return k.name;
  }
  return "";
}

// A tile's arguments after the kernel's name, as its member line takes them: "2, 3, 16, 1, 48".
std::string tileArguments(const kernels::VectorTileShape& t) {
  return std::to_string(t.rows) + ", " + std::to_string(t.vectors) + ", " +
         std::to_string(t.width) + ", " + std::to_string(t.unroll) + ", " + std::to_string(t.chunk);
}

// A point's kernel text: the scheme's macro under the point's own name with the arguments of the
// registry member of the same shape, as its row gives them, so that it is that member's kernel;
// else with the scheme's usual arguments (and the chunk).
std::string pointSource(const Point& p, const std::string& name) {
  const kernels::KernelInfo* member = p.member.empty() ? nullptr : registered(p.member);
  std::string arguments =
      member != nullptr ? std::string(member->memberArguments)
      : p.scheme->tiled
          ? tileArguments(p.tile)
          : std::string(p.scheme->arguments) + (p.scheme->chunked ? std::to_string(p.chunk) : "");
  const std::string line = kernels::memberLine(p.scheme->macro, name, arguments);
  return "MM_KERNEL_SHAPE(" + name + ", " + std::to_string(p.rowBands) + ", " +
         std::to_string(p.columnGroups) + ")\n" + line + "\n";
}

std::string kib(long long bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// Why the point cannot run at N on the device, or "".
std::string constraintBroken(const Point& p, int n, const gpu::DeviceInfo& device) {
  const kernels::KernelInfo& k = p.kernel;
  if (p.scheme->tiled && p.rowBands == 0) {
    return "no region of R and S dividing 30 holds whole " + std::to_string(p.tile.rows) + "x" +
           std::to_string(p.tile.columns()) + " tiles, a tile a thread";
  }
  if (p.scheme->tiled && privateWordsOf(p.tile) > registerBudgetWords(device)) {
    return "its " + std::to_string(privateWordsOf(p.tile)) +
           " private words exceed the device's register budget of " +
           std::to_string(registerBudgetWords(device));
  }
  if (p.scheme->tiled && n > 0 && n % p.tile.chunk != 0) {
    return "its chunk of " + std::to_string(p.tile.chunk) +
           " terms does not divide N = " + std::to_string(n);
  }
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

// A point's names: its kernel's (mmSharedSum_2x3, mmChunked_6x3_240, mmVectorTile_2x3x16u1),
// its label and its summary label.
struct PointNames {
  std::string kernel, label, summary;
};

PointNames namesOf(const SchemeRow& scheme, int r, int s, int chunk,
                   const kernels::VectorTileShape& t) {
  if (scheme.tiled) {
    const std::string shape = std::to_string(t.rows) + "x" + std::to_string(t.vectors) + "x" +
                              std::to_string(t.width) + "u" + std::to_string(t.unroll) + "k" +
                              std::to_string(t.chunk);
    return {std::string(scheme.prefix) + "_" + shape, std::string(scheme.name) + " " + tileText(t),
            "V" + shape};
  }
  const std::string shape =
      std::to_string(r) + "x" + std::to_string(s) + (chunk > 0 ? "_" + std::to_string(chunk) : "");
  return {std::string(scheme.prefix) + "_" + shape,
          std::string(scheme.name) + " " + std::to_string(r) + "*" + std::to_string(s) +
              (chunk > 0 ? ", " + std::to_string(chunk) + " terms" : ""),
          "P" + shape};
}

// A point's algorithm number: the scheme's first, then 10000 a chunk's term and 100 R + S, or a
// tile's 4000 (16 (rows - 1) + vectors - 1) + 200 (its chunk's place) + 10 width + unroll.
int numberOf(const SchemeRow& scheme, int r, int s, int chunk, const kernels::VectorTileShape& t) {
  if (scheme.tiled) {
    const int place = static_cast<int>(std::find(kTileChunks.begin(), kTileChunks.end(), t.chunk) -
                                       kTileChunks.begin());
    return scheme.numbers + 4000 * (16 * (t.rows - 1) + t.vectors - 1) + 200 * place +
           10 * t.width + t.unroll;
  }
  return scheme.numbers + 10000 * chunk + 100 * r + s;
}

// Adds the scheme's point of that shape (R x S, chunk, tile) to the space, with why it cannot run
// at the space's N on the device, if it cannot.
void addPoint(Space* space, const SchemeRow* scheme, int r, int s, int chunk,
              const kernels::VectorTileShape& tile, const gpu::DeviceInfo& device) {
  Point& p = space->points.emplace_back();
  p.scheme = scheme;
  p.rowBands = r;
  p.columnGroups = s;
  p.chunk = chunk;
  p.tile = tile;
  const PointNames names = namesOf(*scheme, r, s, chunk, tile);
  const std::string& name = space->names.emplace_back(names.kernel);
  const std::string& label = space->names.emplace_back(names.label);
  const std::string& summary = space->names.emplace_back(names.summary);
  const std::string& arguments =
      space->names.emplace_back(scheme->tiled ? tileArguments(tile) : "");
  p.kernel = kernels::makeKernel(name.c_str(), "", kernels::Params::TileCount, scheme->scheme,
                                 std::max(r, 1), std::max(s, 1), scheme->macro, arguments.c_str());
  p.row = AlgorithmRow{kNoSlot,
                       numberOf(*scheme, r, s, chunk, tile),
                       label.c_str(),
                       summary.c_str(),
                       scheme->colour,
                       &p.kernel,
                       kernels::Set::Point};
  p.member = r > 0 ? memberOf(*scheme, p) : "";
  p.excluded = constraintBroken(p, space->n, device);
  p.restricted = scheme->tiled && !p.excluded.empty();
  if (r > 0) p.source = pointSource(p, name);
}

}  // namespace

Region regionOf(const kernels::VectorTileShape& tile) {
  static const int kDivisors[] = {1, 2, 3, 5, 6, 10, 15};
  Region best;
  int bestTiles = 0;
  for (const int r : kDivisors) {
    for (const int s : kDivisors) {
      if (!kernels::tileFits(tile, r, s)) continue;
      const int tiles =
          (kernels::kBlockSide * r / tile.rows) * (kernels::kBlockSide * s / tile.columns());
      const int skew = std::abs(r - s), bestSkew = std::abs(best.rowBands - best.columnGroups);
      if (tiles > bestTiles ||
          (tiles == bestTiles && (skew < bestSkew || (skew == bestSkew && r > best.rowBands)))) {
        best = Region{r, s};
        bestTiles = tiles;
      }
    }
  }
  return best;
}

std::string tileText(const kernels::VectorTileShape& t) {
  return std::to_string(t.rows) + "*" + std::to_string(t.vectors) + "*" + std::to_string(t.width) +
         ", unroll " + std::to_string(t.unroll) + ", " + std::to_string(t.chunk) + " terms";
}

int privateWordsOf(const kernels::VectorTileShape& tile) {
  return (tile.rows + 1) * tile.columns();
}

int registerBudgetWords(const gpu::DeviceInfo& device) {
  if (!device.hostCpu) return 255;
  return machine::vectorRegisters() * machine::widestVectorLanes();
}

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
  for (const SchemeRow* scheme : schemes) {
    for (const int chunk : scheme->chunked ? chunks : std::vector<int>{0}) {
      for (int r = rows.first; r <= rows.last; ++r) {
        for (int s = columns.first; s <= columns.last; ++s) {
          if (!scheme->tiled) {
            addPoint(&space, scheme, r, s, chunk, {}, device);
            continue;
          }
          for (const int width : kTileWidths) {
            for (const int unroll : kTileUnrolls) {
              for (const int terms : kTileChunks) {
                const kernels::VectorTileShape tile{r, s, width, unroll, terms};
                const Region region = regionOf(tile);
                addPoint(&space, scheme, region.rowBands, region.columnGroups, 0, tile, device);
              }
            }
          }
        }
      }
    }
  }
  return space;
}

void compilePoint(const Space& space, Point* p, gpu::Backend& backend) {
  const auto begin = std::chrono::steady_clock::now();
  std::string message;
  if (!backend.buildKernels(space.prelude + p->source, {p->kernel.name}, &message)) {
    p->excluded = "it does not compile: " + message;
  }
  p->compileMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  if (p->excluded.empty()) p->excluded = resourcesBroken(backend, p->kernel.name);
}

void compilePoints(Space* space, gpu::Backend& backend, bool progress, bool logLines) {
  const gpu::Progress line(progress);
  const int count = space->measuredCount();
  gpu::Milestones milestones(logLines, "matmul-bench: --explore:", "points compiled", count);
  int done = 0;
  for (Point& p : space->points) {
    if (!p.excluded.empty()) continue;
    line.start("[compiling " + std::to_string(++done) + "/" + std::to_string(count) + "] " +
               p.row.pageLabel);
    compilePoint(*space, &p, backend);
    line.end("%.0f ms", p.compileMs);
    milestones.step();
  }
}

}  // namespace explore
