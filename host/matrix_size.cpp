#include <cstring>

#include "host/matmul.h"

int chooseMatrixSize(char** argv) {
  int N = 2400;
  if (argv[1] != nullptr) {
    if (std::strcmp(argv[1], "480") == 0) {
      N = 480;
    } else if (std::strcmp(argv[1], "960") == 0) {
      N = 960;
    } else if (std::strcmp(argv[1], "1920") == 0) {
      N = 1920;
    } else if (std::strcmp(argv[1], "2400") == 0) {
      N = 2400;
    }
  }
  return N;
}
