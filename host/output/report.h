// The results page and the console summary: the times of vremena, a line per measurement the run
// took.
#ifndef MATMUL_HOST_OUTPUT_REPORT_H
#define MATMUL_HOST_OUTPUT_REPORT_H

#include "host/record.h"

struct ReportOptions {
  bool showPage = true;   // start the desktop's viewer on the page
  bool sayWhere = false;  // after the summary, one line on standard error naming the page
};

// Writes "izlaz.html" and its bitmaps, shows the page and prints the summary, each with a line per
// measurement of the record that was taken, its time from its slot of vremena. Returns false when
// the page or a bitmap could not be written (the summary is printed all the same).
bool writeReport(int matrixSize, const float* vremena, const BenchmarkRecord& record,
                 const ReportOptions& options);

#endif
