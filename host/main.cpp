#include <cstdlib>
#include <ctime>

#include "device/select.h"
#include "host/matmul.h"
#include "host/options.h"

int main(int argc, char** argv) {
  (void)argc;  // the argument vector ends with its null entry
  int N = 2400;
  std::srand(static_cast<unsigned>(std::time(nullptr)));

  Options options;
  if (!parseOptions(argv, &options)) return kUsageStatus;
  N = chooseMatrixSize(argv);

  gpu::OpenOptions open;
  open.choice = options.backend;
  if (!gpu::openBackend(open)) return 1;

  float vremena[kSlotCount];
  benchmarkAll(N, vremena);

  ReportOptions report;
  report.showPage = options.showPage;
  return writeReport(N, vremena, report) ? 0 : 1;
}
