// The division space of a scheme (--explore): every R x S of it in the ranges asked for, each
// point a kernel compiled at run time from the scheme's own source, or left out with its reason.
#ifndef MATMUL_HOST_EXPLORE_SPACE_H
#define MATMUL_HOST_EXPLORE_SPACE_H

#include <deque>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_info.h"
#include "host/algorithm_table.h"
#include "host/explore/cache.h"
#include "kernels/kernels.h"

namespace explore {

// A scheme the space can be explored in: its name on the command line, the registry's scheme
// (whose shared arrays its points declare), its member macro and the arguments after the kernel's
// name of a point that no registry member has the shape of, its points' kernel-name prefix and
// the first algorithm number of its points (number + 10000 chunk + 100 R + S, the chunk 0 for an
// unchunked scheme). A chunked scheme has a third axis, the chunk's length in terms, its macro's
// one argument after the name. A tiled scheme's axes are a thread's tile instead (its rows, its
// vectors, their width and the terms written out per step, the macro's four arguments after the
// name), its region the one that holds the most of its tiles. A registry row is the scheme's
// member when its member field names the scheme's macro (kernels/algorithms.def).
struct SchemeRow {
  const char* name;
  kernels::Scheme scheme;
  const char* macro;
  const char* arguments;
  const char* prefix;
  int numbers;
  bool chunked;
  // Its points' colour in every chart: apart from every registry colour, the host product's
  // grey and the others' (tests/test_report.py holds them apart).
  unsigned colour;
  bool tiled = false;
};

inline constexpr SchemeRow kSchemes[] = {
    {"shared-sum", kernels::Scheme::SharedSum, "MM_SHARED_SUM_KERNEL",
     "MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16", "mmSharedSum", 10000, false, 0x0000f0},
    {"register-global", kernels::Scheme::RegisterGlobal, "MM_REGISTER_GLOBAL_KERNEL", "",
     "mmRegisterGlobal", 20000, false, 0x00d0a0},
    {"register-shared", kernels::Scheme::RegisterShared, "MM_REGISTER_SHARED_KERNEL", "",
     "mmRegisterShared", 30000, false, 0xf000f0},
    {"double-buffered", kernels::Scheme::DoubleBuffered, "MM_DOUBLE_BUFFERED_KERNEL", "",
     "mmDoubleBuffered", 40000, false, 0x305010},
    {"chunked", kernels::Scheme::RegisterGlobal, "MM_CHUNKED_KERNEL", "", "mmChunked", 1000000,
     true, 0xa0c080},
    {"vector-tile", kernels::Scheme::VectorTile, "MM_VECTOR_TILE_KERNEL", "", "mmVectorTile",
     700000000, false, 0x806000, true},
};

const SchemeRow* findScheme(const std::string& name);
std::string schemeNames();  // "shared-sum, register-global, ...", for messages and --help
std::string namesOf(const std::vector<const SchemeRow*>& schemes);  // "shared-sum, chunked"

// The ranges of R and S asked for, each inclusive.
struct Range {
  int first = 1, last = 8;
};
constexpr int kLargestFactor = 16;
// The chunk lengths of a chunked scheme when none are asked for: half the ladder's, the ladder's
// and twice it.
inline const std::vector<int> kDefaultChunks = {120, 240, 480};
constexpr int kLongestChunk = 65536;
// A tiled scheme's axes beside the ranges of R and S, which give its tile's rows and vectors: the
// words of a vector, the terms written out per step of its loop and the terms of a chunk between
// barriers (each dividing N = 480, 960, 1920 and 2400).
inline const std::vector<int> kTileWidths = {4, 8, 16};
inline const std::vector<int> kTileUnrolls = {1, 2, 4, 8};
inline const std::vector<int> kTileChunks = {48, 96, 240};

// The region (R x S) of a thread tile: of the R and S that divide 30 (so that the region divides
// N = 480, 960, 1920 and 2400), the one holding the most whole tiles, at most a tile a thread;
// of those the squarest, then the tallest. {0, 0} when none holds a whole tile.
struct Region {
  int rowBands = 0, columnGroups = 0;
};
Region regionOf(const kernels::VectorTileShape& tile);

// The words a thread of the tile keeps in registers (its sums and a term's vectors of B), and
// the device's budget of them: an OpenCL CPU device's vector registers (32 of 16 words with
// AVX-512, 16 of 8 with AVX2), a GPU's 255 registers a thread.
int privateWordsOf(const kernels::VectorTileShape& tile);

// A tile as its point's label and the run's messages give it: "2*3*16, unroll 1, 48 terms".
std::string tileText(const kernels::VectorTileShape& tile);
int registerBudgetWords(const gpu::DeviceInfo& device);

// One point of the space: its shape, and either its kernel (a registry row made at run time) or
// why it is left out.
struct Point {
  const SchemeRow* scheme = nullptr;
  int rowBands = 0, columnGroups = 0;
  int chunk = 0;                  // a chunked scheme's chunk length in terms; 0 for the others
  kernels::VectorTileShape tile;  // a tiled scheme's thread tile; zeros for the others
  std::string excluded;           // why it is not measured; empty when it is
  bool restricted = false;  // a tiled scheme's point left out by its restrictions (excluded says)
  bool untried = false;     // left out by a search whose budget ran out first (excluded says so)
  std::string member;       // the registry member it equals, by kernel name; empty for none
  std::string source;       // its kernel's text: the scheme's member line, under its own name
  double compileMs = 0;     // the time its kernel took to build
  kernels::KernelInfo kernel{};
  AlgorithmRow row{};
};

// The points of a space, scheme by scheme (and chunk by chunk), R down and S across in order,
// with the storage their rows point into.
struct Space {
  std::vector<const SchemeRow*> schemes;
  Range rows, columns;
  std::vector<int> chunks;  // the chunk lengths of its chunked schemes' points
  int n = 0;
  std::string prelude;  // text put before each point's kernel (--explore-prelude)
  std::deque<Point> points;
  std::deque<std::string> names;  // the kernel names and labels the rows point to
  Cache cache;                    // where its measured points are kept for a later run

  int measuredCount() const;
  const Point* pointOf(const AlgorithmRow* row) const;  // the point of that row, or nullptr
};

// The space of the schemes at N on the device: every point, those that break a constraint (the
// region divides N; the shared arrays fit both the scheme's static limit and the device's) with
// their reason.
Space spaceOf(const std::vector<const SchemeRow*>& schemes, Range rows, Range columns,
              const std::vector<int>& chunks, int n, const gpu::DeviceInfo& device,
              const std::string& prelude);

// Compiles the point through the backend, alone; one that fails is left out with the compiler's
// line, and one whose registers spill (or that cannot run a 16x16 block) with those.
void compilePoint(const Space& space, Point* p, gpu::Backend& backend);

// Compiles every point that is still in through the backend, each alone; one that fails is left
// out with the compiler's line, and one whose registers the backend reports to spill (or that
// cannot run a 16x16 block) with those. Prints progress when asked.
// With logLines, whole lines for a log instead (standard error not a terminal).
void compilePoints(Space* space, gpu::Backend& backend, bool progress, bool logLines = false);

}  // namespace explore

#endif
