// What the tests hold of a run's messages on standard error.
#ifndef MATMUL_TESTS_MESSAGES_H
#define MATMUL_TESTS_MESSAGES_H

#include <cstddef>
#include <string>

// Every message one line of its own, ending in a line break, beginning with prefix and at most
// longest bytes.
inline bool oneLineMessages(const std::string& err, const std::string& prefix,
                            std::size_t longest) {
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    if (end == std::string::npos) return false;
    if (err.compare(start, prefix.size(), prefix) != 0 || end - start > longest) return false;
    start = end + 1;
  }
  return true;
}

#endif
