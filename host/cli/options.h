// The command line: every word that begins with "-" is an option word, wherever it stands (an
// option that takes a value takes "--name=value" or the next word); the size is the first other
// word, and any further one is ignored. The options are one table (host/cli/options.cpp): name,
// value, setter and help line; --help is made from it.
#ifndef MATMUL_HOST_CLI_OPTIONS_H
#define MATMUL_HOST_CLI_OPTIONS_H

#include <string>
#include <vector>

#include "host/explore/space.h"
#include "host/gpu_view/arch_table.h"
#include "host/matrix_size.h"
#include "host/output/formats.h"
#include "host/settings.h"

struct Options {
  std::string backend = "auto";  // "auto" or a backend's name
  int device = -1;               // --device=K, an index of --list-devices
  bool showPage = true;
  bool verify = false;
  bool details = false;
  bool ceilings = false;      // measure the device's ceilings before the algorithms
  bool ceilingsOnly = false;  // measure them, print them and stop
  bool memoryCounts = false;  // count each kernel's memory requests under Oclgrind
  // --explore=LIST: the schemes whose division spaces the run measures, the ranges of R and S
  // (--rows, --columns), the chunk lengths of a chunked scheme (--chunks) and the text put before
  // each point's kernel (--explore-prelude's file).
  std::vector<const explore::SchemeRow*> explore;
  explore::Range rows, columns;
  std::vector<int> chunks = explore::kDefaultChunks;
  std::string prelude;
  std::string exploreCache = "explore-cache.jsonl";  // --explore-cache=FILE
  double exploreBudget = 0;  // --explore-budget=SECONDS: a search within it; 0 for every point
  // --gpu-view: every measured kernel compiled with NVRTC for these architectures (--gpu-arch)
  // and read back: resources, occupancy, the hot loops' instruction mix, an estimate.
  bool gpuView = false;
  std::vector<const gpuview::ArchRow*> gpuArchs = gpuview::defaultArchs();
  DataPaths dataPaths;  // per data format, its file; "" when not asked for
  // --label=KEY=VALUE, repeatable: the run's own tags, in the order given.
  std::vector<std::pair<std::string, std::string>> labels;
  bool listDevices = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  int size = 0;  // --size=N, any N from kSmallestSize to kLargestSize; 0 when not given
  // What the measurement reads. The option rows set it; parseOptions derives the rest (the seed
  // without --seed, kernel-only times, kept results, progress lines) from the other options, and
  // deriveFromDevice the clock switches.
  BenchmarkSettings run;
  const char* sizeWord = nullptr;       // the first word that is not an option, if any
  std::vector<std::string> extraWords;  // the further ones, ignored
  std::vector<std::string> given;       // the options given, by their long names, in order
  // A data option whose value, taken from the next word, is one of the four sizes ("--json 480").
  std::string sizeLikeValue;

  bool wasGiven(const std::string& option) const;

  // Whether the run needs kernel-only times (they show in the details and the data files).
  bool wantsKernelTimes() const;
  // Whether it writes a data file (--json, --csv, an export).
  bool writesData() const;
};

// The sizes --size takes: from one 16x16 block to the largest N whose matrix has an int32 byte
// count.
constexpr int kSmallestSize = 16;
constexpr int kLargestSize = 23170;

// The matrix size of the run: --size when given, else the size word.
int matrixSizeOf(const Options& options);

// Exit statuses besides 0 and 1.
constexpr int kUsageStatus = 2;   // a malformed or unknown option, or a bad output path
constexpr int kVerifyStatus = 3;  // --verify found a wrong result, or --explore a wrong point

// Fills *options from argv; the inputs' seed is clockSeed unless --seed gives one. A malformed
// value, a missing one, or an unknown option prints one line on standard error (with the nearest
// known option when it is close) and returns false.
bool parseOptions(char** argv, unsigned clockSeed, Options* options);

// What the run will do about its size words, as lines for standard error: a size word that is
// not offered, and any word after it. Empty when there is nothing to say.
std::vector<std::string> sizeNotices(const Options& options);

// Options that do not go together, as data: a rule names an option, the others it excludes (or,
// for Needs, the one it needs), and the refusal's line as a format of the two names (the rule's
// option first). Each is refused before anything runs, in one line, with kUsageStatus; --help
// lists them.
struct OptionRule {
  enum Kind { Excludes, Needs } kind;
  const char* option;
  std::vector<const char*> others;
  const char* format;
};
const std::vector<OptionRule>& optionRules();

// The first rule the given options break, as its line (without the program's prefix); empty
// when they break none.
std::string brokenRule(const Options& options);

// The --help text.
std::string usageText();

#endif
