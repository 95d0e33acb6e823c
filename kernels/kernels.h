// The kernels as the host sees them, one per registry row (kernels/algorithms.def): name, source
// file, parameter list, the region of C one 16x16 block computes, and the shared arrays it
// declares. The kernel sources are the .cl files beside this header; nvcc compiles them and the
// OpenCL backend builds them.
#ifndef MATMUL_KERNELS_KERNELS_H
#define MATMUL_KERNELS_KERNELS_H

#include <iterator>
#include <numeric>
#include <string>

// The registry the program is built with; a test build may name another that extends it.
#ifndef MATMUL_ALGORITHMS
#define MATMUL_ALGORITHMS "kernels/algorithms.def"
#endif

namespace kernels {

// A kernel's parameter list; kernels/launch.h builds each one's arguments.
enum class Params {
  Strides,          // (A, B, C, strideAC, strideB, termCount), each N
  TileCount,        // (A, B, C, nb), nb = N / 16
  ProbeIterations,  // (out, seed, iterations)
  ProbeTriad,       // (a, b, c, seed, threads)
  ProbeSweep,       // (a, seed, words, passes, streaming)
};

// How a kernel divides the product.
enum class Scheme {
  Global,     // every operand from global memory, one element per thread
  Tiled,      // 16x16 tiles of A and B staged in shared memory, one element per thread
  SharedSum,  // R x S elements per thread, running sums kept in shared memory
  // R x S elements per thread, rows 16 i + ty and columns 16 j + tx of the block's region, their
  // sums in registers:
  RegisterGlobal,  // every operand from global memory
  RegisterShared,  // the block's 16R x 16 piece of A (transposed) and 16 x 16S of B staged
  DoubleBuffered,  // as RegisterShared, with two sets of staging arrays
  // A from global memory, the block's columns of B staged transposed in chunks of
  // kTransposedChunk terms (Bt[16S][kTransposedChunk + 1])
  TransposedB,
  // Operands from global memory; each thread a tile of rows by vectors of consecutive columns
  // (its VectorTileShape), its sums vectors, threads beyond the region's tiles idle; a barrier
  // after every chunk of terms
  VectorTile,
};

constexpr int kBlockSide = 16;
constexpr int kBlockThreads = kBlockSide * kBlockSide;
constexpr int kPlaneBytes = kBlockSide * kBlockSide * 4;  // one 16x16 plane of int

// The terms of a TransposedB kernel's chunk (kernels/ladder_transposed.cl's MM_LADDER_CHUNK).
constexpr int kTransposedChunk = 240;
// A VectorTile thread's tile: its rows, its vectors along a row, the words of a vector, the
// terms written out per step of its loop and the terms of a chunk between the block's barriers,
// as its member line gives them (MM_VECTOR_TILE_KERNEL(kernel, rows, vectors, width, unroll,
// chunk)); zeros for another scheme.
struct VectorTileShape {
  int rows = 0, vectors = 0, width = 0, unroll = 0, chunk = 0;
  constexpr int columns() const { return vectors * width; }  // columns of C a thread holds
};
constexpr int kTileArguments = 5;

// The five whole numbers of a vector tile's member arguments ("2, 3, 16, 1, 48"); zeros where
// the text does not hold five.
constexpr VectorTileShape tileShapeOf(const char* arguments) {
  int values[kTileArguments] = {0, 0, 0, 0, 0};
  int count = 0;
  bool inNumber = false;
  for (const char* c = arguments; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      if (!inNumber && count == kTileArguments) return {};
      if (!inNumber) ++count;
      inNumber = true;
      values[count - 1] = 10 * values[count - 1] + (*c - '0');
    } else if (*c == ',' || *c == ' ') {
      inNumber = false;
    } else {
      return {};
    }
  }
  if (count != kTileArguments) return {};
  return {values[0], values[1], values[2], values[3], values[4]};
}

// Whether a thread tile can run in a region of 16 R x 16 S: a width of 4, 8 or 16 words, an
// unroll that divides the chunk, whole tiles in the region, at most a tile a thread.
constexpr bool tileFits(const VectorTileShape& t, int rowBands, int columnGroups) {
  if (t.rows < 1 || t.vectors < 1 || t.unroll < 1 || t.chunk < 1) return false;
  if (t.width != 4 && t.width != 8 && t.width != 16) return false;
  if (t.chunk % t.unroll != 0) return false;
  if (kBlockSide * rowBands % t.rows != 0 || kBlockSide * columnGroups % t.columns() != 0) {
    return false;
  }
  return (kBlockSide * rowBands / t.rows) * (kBlockSide * columnGroups / t.columns()) <=
         kBlockThreads;
}

// Which runs measure a row: the seven every run measures, or the kernel ladder after them; a
// point of an explored space is no registry row.
enum class Set { Core, Ladder, Point };

struct KernelInfo {
  const char* name;
  const char* source;  // file in kernels/
  Params params;
  Scheme scheme;
  int rowBands;      // R: elements per thread down a column of C
  int columnGroups;  // S: elements per thread along a row of C
  int regionRows;    // rows of C per block, 16 R
  int regionCols;    // columns of C per block, 16 S
  int sharedBytes;   // shared arrays per block, as the scheme declares them
  // The scheme's macro that makes it and the arguments after its name, as its registry row gives
  // them ("MM_CHUNKED_KERNEL" and "240"); "MM_OWN_SOURCE" and "" for a kernel of its own file.
  const char* memberMacro;
  const char* memberArguments;
  VectorTileShape tile;  // a VectorTile kernel's thread tile, from its member arguments
};

constexpr int sharedBytesOf(Scheme scheme, int rowBands, int columnGroups) {
  switch (scheme) {
    case Scheme::Global:
      return 0;
    case Scheme::Tiled:
      return 2 * kPlaneBytes;  // As and Bs
    case Scheme::SharedSum:
      return (rowBands * columnGroups + rowBands + 1) * kPlaneBytes;  // Cs, As and Bs
    case Scheme::RegisterGlobal:
      return 0;
    case Scheme::RegisterShared:
      // As[16][16R + 1] (a word of padding per row) and Bs[16][16S].
      return (kBlockSide * (kBlockSide * rowBands + 1) + kBlockSide * kBlockSide * columnGroups) *
             4;
    case Scheme::DoubleBuffered:
      return 2 * sharedBytesOf(Scheme::RegisterShared, rowBands, columnGroups);
    case Scheme::TransposedB:
      return kBlockSide * columnGroups * (kTransposedChunk + 1) * 4;
    case Scheme::VectorTile:
      return 0;
  }
  return -1;
}

constexpr KernelInfo makeKernel(const char* name, const char* source, Params params, Scheme scheme,
                                int rowBands, int columnGroups,
                                const char* memberMacro = "MM_OWN_SOURCE",
                                const char* memberArguments = "") {
  return KernelInfo{
      name,
      source,
      params,
      scheme,
      rowBands,
      columnGroups,
      kBlockSide * rowBands,
      kBlockSide * columnGroups,
      sharedBytesOf(scheme, rowBands, columnGroups),
      memberMacro,
      memberArguments,
      scheme == Scheme::VectorTile ? tileShapeOf(memberArguments) : VectorTileShape{}};
}

// A registry row's member field as text: its macro, and its arguments as written.
#define MM_MEMBER_MACRO_TEXT(macro, ...) #macro
#define MM_MEMBER_ARGUMENTS_TEXT(macro, ...) #__VA_ARGS__

inline constexpr KernelInfo kKernels[] = {
#define MM_ALGORITHM(kernel, source, params, scheme, rowBands, columnGroups, number, pageLabel, \
                     summaryLabel, colour, set, member)                                         \
  makeKernel(#kernel, source, Params::params, Scheme::scheme, rowBands, columnGroups,           \
             MM_MEMBER_MACRO_TEXT member, MM_MEMBER_ARGUMENTS_TEXT member),
#include MATMUL_ALGORITHMS
#undef MM_ALGORITHM
};

constexpr int kKernelCount = static_cast<int>(std::size(kKernels));

// The probe kernels (kernels/probes.def), by name and parameter form.
struct ProbeInfo {
  const char* name;
  Params params;
};

enum class Probe {
#define MM_PROBE(kernel, params) kernel,
#include "kernels/probes.def"
#undef MM_PROBE
};

inline constexpr ProbeInfo kProbes[] = {
#define MM_PROBE(kernel, params) {#kernel, Params::params},
#include "kernels/probes.def"
#undef MM_PROBE
};

constexpr const ProbeInfo& probe(Probe p) { return kProbes[static_cast<int>(p)]; }

// A scheme member's line: its macro with a kernel name and the arguments after it, as
// "MM_CHUNKED_KERNEL(mmChunked_6x3_240, 240)".
std::string memberLine(const std::string& macro, const std::string& name,
                       const std::string& arguments);

// Whether the registered kernel is a scheme's member, written out from its row; false for a
// kernel written in a file of its own.
inline bool isMember(const KernelInfo& k) { return std::string(k.memberMacro) != "MM_OWN_SOURCE"; }

// The kernel of that name, or nullptr.
const KernelInfo* findKernel(const char* name);

// Whether the kernel's grid covers an NxN product exactly.
constexpr bool fitsSize(const KernelInfo& k, int n) {
  return n > 0 && n % k.regionRows == 0 && n % k.regionCols == 0 &&
         (k.scheme != Scheme::VectorTile || n % k.tile.chunk == 0);
}

// The smallest N the kernel's region divides.
constexpr int smallestSize(const KernelInfo& k) { return std::lcm(k.regionRows, k.regionCols); }

// Checks on the registry that would otherwise show only as wrong results.
namespace registry_checks {

constexpr bool sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr bool namesUnique() {
  for (int i = 0; i < kKernelCount; ++i) {
    for (int j = i + 1; j < kKernelCount; ++j) {
      if (sameText(kKernels[i].name, kKernels[j].name)) return false;
    }
  }
  return true;
}

constexpr bool shapesValid() {
  for (const KernelInfo& k : kKernels) {
    if (k.rowBands < 1 || k.columnGroups < 1) return false;
    // The global and tiled kernels compute one element per thread: their region is the block.
    const bool oneElement = k.scheme == Scheme::Global || k.scheme == Scheme::Tiled;
    if (oneElement && (k.rowBands != 1 || k.columnGroups != 1)) return false;
  }
  return true;
}

constexpr bool tilesValid() {
  for (const KernelInfo& k : kKernels) {
    if (k.scheme == Scheme::VectorTile && !tileFits(k.tile, k.rowBands, k.columnGroups)) {
      return false;
    }
  }
  return true;
}

static_assert(kKernelCount > 0, "the registry has no rows");
static_assert(namesUnique(), "two registry rows name the same kernel");
static_assert(shapesValid(),
              "a registry row has a shape below 1x1, or a Global or Tiled kernel with a shape "
              "other than 1x1");
static_assert(tilesValid(),
              "a VectorTile row's member arguments are not four whole numbers of a tile that "
              "fits its region");

}  // namespace registry_checks

}  // namespace kernels

#endif
