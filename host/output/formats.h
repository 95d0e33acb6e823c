// The data formats a run can write at its end, one row each: the option that asks for it, its
// help line, its writer and the mode its file is opened in. The options, the path checks, the
// rule for "-" (standard output), the choice to take kernel-only times and the write loop all
// read this table; a new format is its writer, its row and its test.
#ifndef MATMUL_HOST_OUTPUT_FORMATS_H
#define MATMUL_HOST_OUTPUT_FORMATS_H

#include <array>
#include <cstdio>
#include <iterator>
#include <string>

#include "host/analysis/analysis.h"

// The writers, each in its own file of host/output/: the whole text of the file.
std::string jsonDocument(const RunAnalysis& analysis);
std::string csvDocument(const RunAnalysis& analysis);
std::string csvSamplesDocument(const RunAnalysis& analysis);
std::string googleBenchmarkDocument(const RunAnalysis& analysis);
std::string bencherDocument(const RunAnalysis& analysis);
std::string githubSmallerDocument(const RunAnalysis& analysis);
std::string githubBiggerDocument(const RunAnalysis& analysis);

struct DataFormat {
  const char* option;  // "--json"; it takes FILE, or - for standard output
  const char* help;
  std::string (*write)(const RunAnalysis& analysis);
  const char* mode;  // for fopen
};

inline constexpr DataFormat kDataFormats[] = {
    {"--json", "every sample and the run's facts as JSON", jsonDocument, "w"},
    {"--csv", "the same as CSV, a row per measurement", csvDocument, "wb"},
    {"--csv-samples", "every sample as CSV, a row per sample (a long table for pandas or R)",
     csvSamplesDocument, "wb"},
    {"--gbench", "every sample as Google Benchmark's JSON (compare.py, trackers)",
     googleBenchmarkDocument, "w"},
    {"--bmf", "the medians as Bencher's Metric Format", bencherDocument, "w"},
    {"--gab-ms", "the median times for github-action-benchmark (customSmallerIsBetter)",
     githubSmallerDocument, "w"},
    {"--gab-gops", "the median GOP/s for github-action-benchmark (customBiggerIsBetter)",
     githubBiggerDocument, "w"},
};

constexpr int kFormatCount = static_cast<int>(std::size(kDataFormats));

// The file each format is to be written to ("-" for standard output, "" for none), by row.
using DataPaths = std::array<std::string, kFormatCount>;

// Where the data files go. With "-" for one of them, standard output carries that data alone:
// everything else the run prints there (the summary, verdicts, details) goes to standard error
// instead. On failure prints one line and returns false.
class DataOutput {
 public:
  bool open(const DataPaths& paths);
  // Writes every format asked for; a file that cannot be written is named on standard error,
  // and the result is false.
  bool write(const RunAnalysis& analysis) const;

 private:
  DataPaths paths_;
  FILE* standardOutput_ = nullptr;
};

#endif
