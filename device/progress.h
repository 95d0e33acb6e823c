// The progress line of a step on standard error. On a terminal: "[tag] what ..." when the step
// starts, and its result and the end of the line when it ends. For a log (standard error to a
// file, CI, Slurm): the whole line once the step ends, "matmul-bench: [tag] what result", so that
// a log holds one plain line per step as it finishes. Off, it prints nothing.
#ifndef MATMUL_DEVICE_PROGRESS_H
#define MATMUL_DEVICE_PROGRESS_H

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

namespace gpu {

enum class ProgressTo { Nothing, Terminal, Log };

class Progress {
 public:
  explicit Progress(bool terminal) : to_(terminal ? ProgressTo::Terminal : ProgressTo::Nothing) {}
  explicit Progress(ProgressTo to) : to_(to) {}
  bool on() const { return to_ != ProgressTo::Nothing; }
  void start(const std::string& step) const {
    if (to_ == ProgressTo::Log) step_ = step;
    if (to_ != ProgressTo::Terminal) return;
    std::fprintf(stderr, "%s ...", step.c_str());
    std::fflush(stderr);
    open() = 1;
  }
  // A long step, with a note (its estimate): on a terminal as start(step + note) does; for a
  // log, a line of its own with the note as it starts, and the step's line when it ends.
  void startLong(const std::string& step, const std::string& note) const {
    if (to_ == ProgressTo::Log) {
      std::fprintf(stderr, "matmul-bench: %s%s ...\n", step.c_str(), note.c_str());
      std::fflush(stderr);
      step_ = step;
      return;
    }
    start(step + note);
  }
  template <typename... Args>
  void end(const char* format, Args... args) const {
    if (to_ == ProgressTo::Nothing) return;
    if (to_ == ProgressTo::Log) {
      std::fprintf(stderr, "matmul-bench: %s ", step_.c_str());
    } else {
      std::fputc(' ', stderr);
    }
    if constexpr (sizeof...(args) == 0) {
      std::fputs(format, stderr);
    } else {
      std::fprintf(stderr, format, args...);
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
    open() = 0;
  }
  // Whether a progress line is started and not ended (for a signal handler, which ends it).
  static bool lineOpen() { return open() != 0; }

 private:
  static volatile std::sig_atomic_t& open() {
    static volatile std::sig_atomic_t flag = 0;
    return flag;
  }
  ProgressTo to_;
  mutable std::string step_;  // for a log: the step, written whole when it ends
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
