// The progress line of a step on standard error: "[tag] what ..." when the step starts, and its
// result and the end of the line when it ends. Off, it prints nothing.
#ifndef MATMUL_DEVICE_PROGRESS_H
#define MATMUL_DEVICE_PROGRESS_H

#include <csignal>
#include <cstdio>
#include <string>

namespace gpu {

class Progress {
 public:
  explicit Progress(bool on) : on_(on) {}
  bool on() const { return on_; }
  void start(const std::string& step) const {
    if (!on_) return;
    std::fprintf(stderr, "%s ...", step.c_str());
    std::fflush(stderr);
    open() = 1;
  }
  template <typename... Args>
  void end(const char* format, Args... args) const {
    if (!on_) return;
    std::fputc(' ', stderr);
    std::fprintf(stderr, format, args...);
    std::fputc('\n', stderr);
    open() = 0;
  }
  // Whether a progress line is started and not ended (for a signal handler, which ends it).
  static bool lineOpen() { return open() != 0; }

 private:
  static volatile std::sig_atomic_t& open() {
    static volatile std::sig_atomic_t flag = 0;
    return flag;
  }
  bool on_;
};

}  // namespace gpu

#endif
