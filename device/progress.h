// The progress line of a step on standard error: "[tag] what ..." when the step starts, and its
// result and the end of the line when it ends. Off, it prints nothing.
#ifndef MATMUL_DEVICE_PROGRESS_H
#define MATMUL_DEVICE_PROGRESS_H

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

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
    if constexpr (sizeof...(args) == 0) {
      std::fputs(format, stderr);
    } else {
      std::fprintf(stderr, format, args...);
    }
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

// Progress for a log rather than a terminal (standard error to a file, CI, Slurm): whole lines,
// one each time a tenth more of the steps is done, and one at the last: "matmul-bench:
// --explore: 13 of 26 points compiled (4 s)". Off, it prints nothing.
class Milestones {
 public:
  Milestones(bool on, std::string prefix, std::string what, int total)
      : on_(on && total > 0),
        prefix_(std::move(prefix)),
        what_(std::move(what)),
        total_(total),
        begin_(std::chrono::steady_clock::now()) {}
  void step() {
    ++done_;
    if (!on_ || (done_ * 10 / total_ == shown_ * 10 / total_ && done_ != total_)) return;
    shown_ = done_;
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
    std::fprintf(stderr, "%s %d of %d %s (%.0f s)\n", prefix_.c_str(), done_, total_, what_.c_str(),
                 s);
    std::fflush(stderr);
  }

 private:
  bool on_;
  std::string prefix_, what_;
  int total_, done_ = 0, shown_ = 0;
  std::chrono::steady_clock::time_point begin_;
};

}  // namespace gpu

#endif
