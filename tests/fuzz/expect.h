// What a fuzz target holds of every input: a broken expectation prints the input's fault on
// standard error and aborts, which libFuzzer reports as a crash and keeps the input of.
#ifndef MATMUL_TESTS_FUZZ_EXPECT_H
#define MATMUL_TESTS_FUZZ_EXPECT_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/messages.h"

inline void expect(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: expectation broken: %s\n", what.c_str());
  std::abort();
}

// Standard error written during a call, taken aside: the messages the readers print.
class CapturedErrors {
 public:
  CapturedErrors() : saved_(stderr), stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ != nullptr) stderr = stream_;
  }
  ~CapturedErrors() { release(); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;
  // What was written, once standard error is given back.
  const std::string& text() {
    release();
    return text_;
  }

 private:
  void release() {
    if (stream_ == nullptr) return;
    std::fclose(stream_);
    stream_ = nullptr;
    stderr = saved_;
    text_.assign(buffer_, size_);
    std::free(buffer_);
  }
  std::FILE* saved_;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
  std::string text_;
};

// The longest a message may be: it shows a word of the input cut to 80 bytes, so no input makes
// one longer.
inline constexpr std::size_t kLongestMessage = 512;

#endif
