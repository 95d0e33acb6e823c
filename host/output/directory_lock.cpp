#include "host/output/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A process's program name, from /proc, or "" when it cannot be read.
std::string programOf(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The process that holds a lock on the file of that device and inode, from /proc/locks; 0 when
// none is found.
long lockHolder(unsigned long device, unsigned long inode) {
  // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->" after the number.
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(device), minor(device), inode);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, file;
    long pid = 0;
    if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (fields >> advisory >> access >> pid >> file && file == id) return pid;
  }
  return 0;
}

}  // namespace

bool holdPageDirectory() {
  // Kept open to the end of the process, which releases the lock; not inherited by a viewer.
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (fd < 0 || errno != EWOULDBLOCK) {
    std::fprintf(stderr, "matmul-bench: cannot lock this directory for the results page: %s\n",
                 std::strerror(errno));
    return false;
  }
  struct stat here {};
  const long pid = fstat(fd, &here) == 0 ? lockHolder(here.st_dev, here.st_ino) : 0;
  const std::string program = pid > 0 ? programOf(pid) : "";
  std::fprintf(stderr,
               "matmul-bench: waiting for %s%s%s%s, another run that writes izlaz.html in this "
               "directory, to end (or run in another directory)\n",
               pid > 0 ? "process " : "another process", pid > 0 ? std::to_string(pid).c_str() : "",
               program.empty() ? "" : " (", program.empty() ? "" : (program + ")").c_str());
  int got;
  while ((got = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (got != 0) {
    std::fprintf(stderr, "matmul-bench: cannot lock this directory for the results page: %s\n",
                 std::strerror(errno));
    return false;
  }
  return true;
}
