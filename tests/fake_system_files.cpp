// The machine's files for the tests' build: /proc/loadavg is MATMUL_FAKE_LOADAVG ("" when not
// set) and the runnable threads MATMUL_FAKE_TASKS, so that no test depends on this machine's
// load, and /proc/meminfo says
// MATMUL_FAKE_MEM_AVAILABLE bytes are free when that is set; every other file is the machine's.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/machine/machine.h"

namespace machine {

std::string readSystemFile(const char* path) {
  if (std::strcmp(path, "/proc/loadavg") == 0) {
    const char* text = std::getenv("MATMUL_FAKE_LOADAVG");
    return text != nullptr ? text : "";
  }
  const char* available = std::getenv("MATMUL_FAKE_MEM_AVAILABLE");
  if (std::strcmp(path, "/proc/meminfo") == 0 && available != nullptr) {
    return "MemAvailable: " + std::to_string(std::strtoull(available, nullptr, 10) / 1024) +
           " kB\n";
  }
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return file ? text.str() : "";
}

// The tests' runnable threads: MATMUL_FAKE_TASKS, each thread's processors separated by
// semicolons ("0-3;4-7;4"); none read when it is not set, so that the load average decides.
std::vector<std::vector<int>> runnableThreads(bool* read) {
  const char* text = std::getenv("MATMUL_FAKE_TASKS");
  *read = text != nullptr;
  std::vector<std::vector<int>> out;
  if (text == nullptr) return out;
  std::istringstream tasks(text);
  for (std::string task; std::getline(tasks, task, ';');) {
    if (!task.empty()) out.push_back(processorList(task));
  }
  return out;
}

}  // namespace machine
