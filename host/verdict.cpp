/*
 * Compares a result with the expected product and words the outcome. Every difference is counted,
 * but only the first is described. An element missing from a short result counts as wrong and is
 * shown as 0.
 */
#include "host/verdict.h"

Verdict compareResults(const std::vector<int>& got, const std::vector<int>& expected, int N) {
  Verdict v;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i < got.size() && got[i] == expected[i]) continue;
    if (v.wrong++ == 0) {
      // Row-major: with N = 4, element 6 is row 1, column 2.
      v.row = static_cast<int>(i / N);
      v.column = static_cast<int>(i % N);
      v.got = i < got.size() ? got[i] : 0;
      v.expected = expected[i];
    }
  }
  return v;
}

std::string verdictText(const Verdict& v) {
  if (v.ok()) return "ok";
  return "wrong: first at row " + std::to_string(v.row) + ", column " + std::to_string(v.column) +
         ": got " + std::to_string(v.got) + ", expected " + std::to_string(v.expected) + "; " +
         std::to_string(v.wrong) + (v.wrong == 1 ? " wrong element" : " wrong elements");
}
