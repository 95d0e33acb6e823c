// What the host machine says of itself: its load, its free memory, its processor and system.
// Every reading goes through readSystemFile, which the tests' build replaces.
#ifndef MATMUL_HOST_MACHINE_MACHINE_H
#define MATMUL_HOST_MACHINE_MACHINE_H

#include <string>
#include <vector>

namespace machine {

// The text of a file the system keeps (/proc/loadavg), or "" where it cannot be read.
std::string readSystemFile(const char* path);

// One reading of the machine's other runnable threads (/proc/*/task/*/stat in state R, not this
// process's), each as the processors it may run on (its Cpus_allowed_list); *read false where
// the system does not tell. The tests' build replaces it, as it does readSystemFile.
std::vector<std::vector<int>> runnableThreads(bool* read);

// How busy the machine is as the run starts: the text of /proc/loadavg, the reading with the
// fewest runnable tasks of a few taken 10 ms apart (a moment's spike is not a busy machine);
// "" where there is none.
std::string loadAverage();

// The processors this process may run on (its affinity), as CPU numbers; empty where unknown.
std::vector<int> allowedProcessors();

// The machine's other runnable threads (state R, not this process's), each as the processors
// it may run on; the quietest of three readings 10 ms apart. Empty with *read false where the
// system does not tell (the tests' build: unless MATMUL_FAKE_TASKS lists them).
std::vector<std::vector<int>> otherRunnableTasks(bool* read);

// The processors of a list as Linux writes them: "0-3,8".
std::vector<int> processorList(const std::string& text);

// The memory the host could give without swapping (MemAvailable), or 0 where unknown.
unsigned long long availableMemory();

// The processor's model name, the system's pretty name and "Linux 6.1.0": "" where unknown.
std::string cpuModel();
std::string osName();
std::string kernelRelease();

// The host's name, the processors online and the clock /proc/cpuinfo gives (0 where unknown).
std::string hostName();
int processors();
double cpuMhz();
// Whether the first processor's frequency governor scales its clock (not "performance"); false
// where there is no cpufreq.
bool cpuScalingEnabled();

// The first processor's caches, as /sys/devices/system/cpu/cpu0/cache lists them.
struct Cache {
  std::string type;  // "Data", "Instruction", "Unified"
  int level = 0;
  long long bytes = 0;
  int sharing = 0;  // processors that share it
};
std::vector<Cache> caches();
// A cache's capacity over that many processors: one instance per group of processors sharing it,
// at least one.
double bytesOver(const Cache& cache, int processors);

// The 1, 5 and 15 minute load averages; empty where unknown.
std::vector<double> loadAverages();

}  // namespace machine

#endif
