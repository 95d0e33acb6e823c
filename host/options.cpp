#include "host/options.h"

#include <cstdio>
#include <cstring>

namespace {

// The value of "--name=value" when word is that option, else nullptr.
const char* valueOf(const char* word, const char* name) {
  const size_t n = std::strlen(name);
  if (std::strncmp(word, name, n) != 0 || word[n] != '=') return nullptr;
  return word + n + 1;
}

bool refuse(const char* option, const char* value, const char* expected) {
  std::fprintf(stderr, "matmul-bench: invalid value '%s' for %s (expected %s)\n", value, option,
               expected);
  return false;
}

}  // namespace

bool parseOptions(char** argv, Options* options) {
  for (char** arg = argv + 1; *arg != nullptr; ++arg) {
    const char* word = *arg;
    if (std::strncmp(word, "--", 2) != 0) continue;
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
    } else if (std::strcmp(word, "--no-open") == 0) {
      options->showPage = false;
    } else {
      std::fprintf(stderr, "matmul-bench: warning: unknown option '%s' ignored\n", word);
    }
  }
  return true;
}
