// The results page and the console summary: a line per measurement the analysed run took, its
// time from vremena, the page's own array of times by slot.
#ifndef MATMUL_HOST_OUTPUT_REPORT_H
#define MATMUL_HOST_OUTPUT_REPORT_H

#include "host/analysis/analysis.h"

struct ReportOptions {
  bool showPage = true;   // start the desktop's viewer on the page
  bool sayWhere = false;  // after the summary, one line on standard error naming the page
};

// Writes "izlaz.html" and its bitmaps, shows the page and prints the summary, each with a line per
// measurement of the record that was taken, its time from its slot of vremena. Returns false when
// the page or a bitmap could not be written (the summary is printed all the same).
bool writeReport(const RunAnalysis& analysis, const float* vremena, const ReportOptions& options);

#endif
