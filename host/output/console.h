// What a run prints on the console beyond the summary: the details table, its columns and
// sections from the run's stages after the core's.
#ifndef MATMUL_HOST_OUTPUT_CONSOLE_H
#define MATMUL_HOST_OUTPUT_CONSOLE_H

#include <string>

#include "host/analysis/analysis.h"

// The details table: per measurement the medians, mean and standard deviation, throughput,
// spread and verdict, then each stage's columns; a skipped algorithm with its reason; then each
// stage's section.
void printDetails(const RunAnalysis& analysis);

// The run's answer: the fastest of the registry's kernels, its rate, and what the stages say of
// it (with the ceilings, the roof that binds it and its share of it); "" without one.
// printAnswer gives it as one line on standard error.
std::string answerText(const RunAnalysis& analysis);
void printAnswer(const RunAnalysis& analysis);

#endif
