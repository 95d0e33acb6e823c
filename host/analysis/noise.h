// Warnings that a run's figures may not be trusted, in the way hyperfine gives them: one line on
// standard error per measurement whose repeats spread too far, and one when the machine is busy
// before the run starts.
#ifndef MATMUL_HOST_NOISE_H
#define MATMUL_HOST_NOISE_H

#include <string>
#include <vector>

#include "host/record.h"
#include "host/thresholds.h"

// One line per measurement whose slowest repeat took more than kNoisySpread times its fastest.
std::vector<std::string> noiseWarnings(const BenchmarkRecord& record);

// One line per measurement whose sampling --timeout stopped.
std::vector<std::string> timeoutWarnings(const BenchmarkRecord& record);

// One line per measurement some of whose samples ran below the threshold's share of its highest
// clock and were taken again.
std::vector<std::string> throttleWarnings(const BenchmarkRecord& record, double threshold);

// A line when other work already keeps the device's cores busy (the runnable count of
// /proc/loadavg's text, less this process): at least cores other tasks for a device of its own,
// any other task for a device that is the host's own processor, whose kernels it slows; ""
// otherwise or when the text cannot be read.
std::string busyWarning(const std::string& loadavg, long cores, bool deviceIsHost = false);

// A line when other runnable threads compete for the processors the program may run on (mine,
// its affinity: on a CPU device the device's, on a GPU the host cores that feed it): a thread
// whose own processors miss them all does not count. Any other, beside a device that is the
// host's own processor; at least as many as those processors, beside a device of its own; ""
// otherwise.
std::string busyOnProcessors(const std::vector<std::vector<int>>& others,
                             const std::vector<int>& mine, bool deviceIsHost);

// The warning for this machine: by its runnable threads and this process's processors where the
// system tells them, else by the load average over those processors.
std::string machineBusyWarning(const std::string& loadavg,
                               const std::vector<std::vector<int>>& others, bool threadsRead,
                               bool deviceIsHost);

#endif
