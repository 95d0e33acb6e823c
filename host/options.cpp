#include "host/options.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/algorithm_table.h"

namespace {

// The value of "--name=value" when word is that option, else nullptr.
const char* valueOf(const char* word, const char* name) {
  const size_t n = std::strlen(name);
  if (std::strncmp(word, name, n) != 0 || word[n] != '=') return nullptr;
  return word + n + 1;
}

// A word from the command line as a message shows it: on one line, control and non-ASCII bytes
// written as \xNN, and cut short when long.
std::string printable(const char* word) {
  constexpr size_t kLongest = 80;
  std::string out;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(word); *c != 0; ++c) {
    if (out.size() >= kLongest) return out + "...";
    if (*c >= 0x20 && *c < 0x7f && *c != '\\') {
      out += static_cast<char>(*c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", *c);
      out += hex;
    }
  }
  return out;
}

bool refuse(const char* option, const char* value, const char* expected) {
  std::fprintf(stderr, "matmul-bench: invalid value '%s' for %s (expected %s)\n",
               printable(value).c_str(), option, expected);
  return false;
}

// A whole number of plain ASCII digits, from min to max; no sign, blank or other text.
bool parseWhole(const char* text, unsigned long long min, unsigned long long max,
                unsigned long long* out) {
  if (*text == '\0' || std::strlen(text) > 20) return false;
  unsigned long long v = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + static_cast<unsigned>(*c - '0');
    if (v > max) return false;
  }
  if (v < min) return false;
  *out = v;
  return true;
}

// The options that take no value, and what each sets.
struct Flag {
  const char* name;
  bool Options::*member;
  bool value;
};

constexpr Flag kFlags[] = {
    {"--no-open", &Options::showPage, false}, {"--verify", &Options::verify, true},
    {"--details", &Options::details, true},   {"--list-devices", &Options::listDevices, true},
    {"--quiet", &Options::quiet, true},       {"--help", &Options::help, true},
    {"--version", &Options::version, true},
};

const Flag* findFlag(const char* word) {
  for (const Flag& f : kFlags) {
    if (std::strcmp(word, f.name) == 0) return &f;
  }
  return nullptr;
}

// Text broken into lines of at most width columns at its blanks.
std::string wrapped(const std::string& text, size_t width) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return line.empty() ? out : out + line + "\n";
}

}  // namespace

bool parseOptions(char** argv, Options* options) {
  for (char** arg = argv + 1; *arg != nullptr; ++arg) {
    const char* word = *arg;
    if (std::strncmp(word, "--", 2) != 0) continue;
    unsigned long long n = 0;
    if (const char* v = valueOf(word, "--backend")) {
      if (std::strcmp(v, "auto") == 0) {
        options->backend = gpu::BackendChoice::Auto;
      } else if (std::strcmp(v, "cuda") == 0) {
        options->backend = gpu::BackendChoice::Cuda;
      } else if (std::strcmp(v, "opencl") == 0) {
        options->backend = gpu::BackendChoice::OpenCl;
      } else {
        return refuse("--backend", v, "auto, cuda or opencl");
      }
    } else if (const char* v = valueOf(word, "--repeat")) {
      if (!parseWhole(v, 1, 100, &n)) return refuse("--repeat", v, "a whole number from 1 to 100");
      options->repeat = static_cast<int>(n);
    } else if (const char* v = valueOf(word, "--seed")) {
      if (!parseWhole(v, 0, 4294967295ULL, &n)) {
        return refuse("--seed", v, "a whole number from 0 to 4294967295");
      }
      options->seedGiven = true;
      options->seed = static_cast<unsigned>(n);
    } else if (const char* v = valueOf(word, "--device")) {
      if (!parseWhole(v, 0, 1000, &n)) return refuse("--device", v, "a device index");
      options->device = static_cast<int>(n);
    } else if (const char* v = valueOf(word, "--json")) {
      if (*v == '\0') return refuse("--json", v, "a file name");
      options->jsonPath = v;
    } else if (const char* v = valueOf(word, "--csv")) {
      if (*v == '\0') return refuse("--csv", v, "a file name");
      options->csvPath = v;
    } else if (const Flag* flag = findFlag(word)) {
      options->*flag->member = flag->value;
    } else {
      std::fprintf(stderr, "matmul-bench: warning: unknown option '%s' ignored\n",
                   printable(word).c_str());
    }
  }
  return true;
}

std::string usageText() {
  std::string algorithms, bitmaps;
  for (const AlgorithmRow& row : AlgorithmTable) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-38s %-20s %dx%d region\n", row.pageLabel,
                  row.kernel->name, row.kernel->regionRows, row.kernel->regionCols);
    algorithms += line;
    bitmaps +=
        std::string(bitmaps.empty() ? "" : ", ") + "GPU" + std::to_string(row.number) + ".bmp";
  }
  std::string text =
      "usage: matmul-bench [480|960|1920|2400] [options]\n"
      "\n"
      "Multiplies two NxN int32 matrices with " +
      std::to_string(kAlgorithmCount) +
      " GPU kernels and on the host, and reports\n"
      "each end-to-end time. The size is the first argument, compared exactly; anything else\n"
      "gives 2400. An algorithm whose region does not divide N is skipped.\n"
      "\n"
      "algorithms, in measurement order:\n" +
      algorithms +
      "\n"
      "options:\n"
      "  --backend=auto|cuda|opencl  device backend (auto: CUDA device, else the first OpenCL\n"
      "                              GPU, else the first OpenCL device)\n"
      "  --device=K                  the device of index K in --list-devices\n"
      "  --list-devices              list every backend's devices and exit\n"
      "  --repeat=K                  run each measurement K times (1 to 100); the page and\n"
      "                              summary show medians\n"
      "  --seed=S                    seed the inputs with S instead of the clock\n"
      "  --verify                    check every result against the host product\n"
      "  --details                   print a table with kernel-only times and throughput\n"
      "  --json=FILE, --csv=FILE     write every sample and the run's facts as data\n"
      "  --no-open                   do not open the page\n"
      "  --quiet                     no progress lines and no device line\n"
      "  --help, --version           print this text, or the version, and exit\n"
      "\n"
      "files written in the current directory: izlaz.html and its bar images\n" +
      wrapped(bitmaps + " (and FILE of --json and --csv)", 80) +
      "\n"
      "exit status: 0 success; 1 a device, timer or file failure, or no device; 2 a malformed\n"
      "option value; 3 --verify found a wrong result\n";
  return text;
}
