// How a GPU serves the memory requests of a group of threads: one row per memory model. The
// counts (request_counts.h) read nothing but a row, so a model is a row here and nowhere else.
#ifndef MATMUL_MEMORY_MEMORY_MODELS_H
#define MATMUL_MEMORY_MEMORY_MODELS_H

#include <cstring>

namespace memory {

// How global accesses of one request become memory traffic.
enum class GlobalRule {
  // The request touches 32-byte sectors; each distinct sector is one.
  Sectors,
  // Compute capability 1.2 and 1.3: the half-warp is served in segments of 32, 64 or 128 bytes
  // (by word size), found from the lowest active thread, each shrunk to the half it uses.
  Segments,
};

// How shared-memory accesses of one request are served.
enum class SharedRule {
  // One wavefront serves one word per bank; a word several threads read is served once: the
  // wavefronts are the most distinct words any one bank must serve.
  DistinctWordsPerBank,
  // Compute capability 1.x: each step serves all threads that read one broadcast word and one
  // further thread per other bank.
  OneBroadcastPerStep,
};

struct MemoryModel {
  const char* name;    // as --memory=NAME takes it
  const char* title;   // for output
  int requestThreads;  // threads whose accesses form one request (and one conflict unit)
  int banks;           // shared-memory banks
  int bankBytes;       // bytes a bank serves per cycle
  GlobalRule global;
  int sectorBytes;  // for GlobalRule::Sectors
  SharedRule shared;
};

inline constexpr MemoryModel kModels[] = {
    // NVIDIA CUDA C++ Programming Guide, compute capabilities 5.x to 9.0 ("Global Memory":
    // 32-byte transactions; "Shared Memory": 32 banks, successive 32-bit words in successive
    // banks, no conflict between threads of a warp that access the same 32-bit word).
    {"nvidia",
     "NVIDIA, compute capability 5.0 and later (warp of 32, 32 banks of 4 bytes, "
     "32-byte sectors)",
     32, 32, 4, GlobalRule::Sectors, 32, SharedRule::DistinctWordsPerBank},
    // NVIDIA CUDA C Programming Guide 3.2, appendix G.3 (compute capability 1.x): a shared
    // memory request of a warp is split into one per half-warp over 16 banks, served with one
    // broadcast word per step; global accesses of a half-warp are coalesced into segments by
    // the compute capability 1.2 and 1.3 rules.
    {"cc1x",
     "NVIDIA, compute capability 1.2 and 1.3 (half-warp of 16, 16 banks of 4 bytes, "
     "32/64/128-byte segments)",
     16, 16, 4, GlobalRule::Segments, 0, SharedRule::OneBroadcastPerStep},
};

inline constexpr const MemoryModel& kDefaultModel = kModels[0];

inline const MemoryModel* findModel(const char* name) {
  for (const MemoryModel& m : kModels) {
    if (std::strcmp(m.name, name) == 0) return &m;
  }
  return nullptr;
}

}  // namespace memory

#endif
