#ifndef MATMUL_HOST_VERDICT_H
#define MATMUL_HOST_VERDICT_H

#include <cstddef>
#include <string>
#include <vector>

// The comparison of one result with the host product, element for element.
struct Verdict {
  std::size_t wrong = 0;                           // elements that differ
  int row = 0, column = 0, got = 0, expected = 0;  // the first of them, row-major
  bool ok() const { return wrong == 0; }
};

Verdict compareResults(const std::vector<int>& got, const std::vector<int>& expected, int N);

// "ok", or "wrong: first at row R, column C: got X, expected Y; W wrong elements".
std::string verdictText(const Verdict& v);

#endif
