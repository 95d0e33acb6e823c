// The command line: every word that begins with "-" is an option word, wherever it stands (an
// option that takes a value takes "--name=value" or the next word); the size is the first other
// word, and any further one is ignored.
#ifndef MATMUL_HOST_OPTIONS_H
#define MATMUL_HOST_OPTIONS_H

#include <string>
#include <vector>

#include "device/select.h"

struct Options {
  gpu::BackendChoice backend = gpu::BackendChoice::Auto;
  int device = -1;  // --device=K, an index of --list-devices
  bool showPage = true;
  bool verify = false;
  int repeat = 1;
  bool seedGiven = false;
  unsigned seed = 0;
  bool details = false;
  bool ceilings = false;      // measure the device's ceilings before the algorithms
  bool ceilingsOnly = false;  // measure them, print them and stop
  std::string jsonPath;
  std::string csvPath;
  bool listDevices = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  int size = 0;  // --size=N, any N from kSmallestSize to kLargestSize; 0 when not given
  // --only=LIST: the algorithm numbers to run, in any order, and whether the host product is
  // one of them; without the option every algorithm and the host product run.
  bool onlyGiven = false;
  std::vector<int> onlyNumbers;
  bool onlyCpu = false;
  const char* sizeWord = nullptr;       // the first word that is not an option, if any
  std::vector<std::string> extraWords;  // the further ones, ignored

  // Whether the run needs kernel-only times (they show in the details and the data files).
  bool wantsKernelTimes() const {
    return details || ceilings || ceilingsOnly || !jsonPath.empty() || !csvPath.empty();
  }
};

// The sizes --size takes: from one 16x16 block to the largest N whose matrix has an int32 byte
// count.
constexpr int kSmallestSize = 16;
constexpr int kLargestSize = 23170;

// The matrix size of the run: --size when given, else the size word.
int matrixSizeOf(const Options& options);

// Exit statuses besides 0 and 1.
constexpr int kUsageStatus = 2;   // a malformed or unknown option, or a bad output path
constexpr int kVerifyStatus = 3;  // --verify found a wrong result

// Fills *options from argv. A malformed value, a missing one, or an unknown option prints one
// line on standard error (with the nearest known option when it is close) and returns false.
bool parseOptions(char** argv, Options* options);

// What the run will do about its size words, as lines for standard error: a size word that is
// not offered, and any word after it. Empty when there is nothing to say.
std::vector<std::string> sizeNotices(const Options& options);

// Checks every output path before anything runs: its folder exists and is writable, it is not a
// folder itself, and no two outputs (nor an output and the page) are the same file; "-" is
// standard output, for one of them. On a problem prints one line with the system's reason and
// returns false.
bool checkOutputPaths(const Options& options);

// A word from the command line as a message shows it: on one line, control and non-ASCII bytes
// written as \xNN, and cut short when long.
std::string printable(const char* word);

// The --help text.
std::string usageText();

#endif
