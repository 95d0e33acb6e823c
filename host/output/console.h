// What a run prints on the console beyond the summary: verification lines, the ceilings and the
// details table.
#ifndef MATMUL_HOST_OUTPUT_CONSOLE_H
#define MATMUL_HOST_OUTPUT_CONSOLE_H

#include "host/analysis/analysis.h"
#include "host/ceilings.h"
#include "host/record.h"

// One line per verified GPU algorithm: its page label and "ok" or the first wrong element.
void printVerdicts(const BenchmarkRecord& record);

// The ceilings, a line each with its unit and how it was measured.
void printCeilings(const Ceilings& ceilings);

// With --explore: on standard error, each scheme's fastest point, by the rate its ranking uses.
void printSweepWinners(const RunAnalysis& analysis);

// The details table: per measurement the medians, mean and standard deviation, throughput,
// spread and verdict; a skipped algorithm with its reason.
void printDetails(const RunAnalysis& analysis);

#endif
