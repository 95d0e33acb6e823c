/*
 * Holds a fixed table of per-SM limits and rates and looks rows up in it by exact name. The
 * lookups hand out pointers into the table, not copies, so a row has one address and comparing
 * pointers tells whether two entries are the same architecture. The default list and the names
 * added one by one both go through findArch, so the table decides what can be named.
 */
#include "host/gpu_view/arch_table.h"

#include <algorithm>

namespace gpuview {

namespace {

constexpr const char kLimits[] =
    "CUDA C++ Programming Guide 13.0, Compute Capabilities: the table of limits per compute "
    "capability (resident threads, blocks, 32-bit registers, shared memory per SM; register "
    "allocation unit 256 per warp; 1 KB of shared memory reserved per block from 8.0 on)";
constexpr const char kRates[] =
    "CUDA C++ Programming Guide 13.0: 4 warp schedulers per SM, one instruction each per clock "
    "(compute capability 7.x, 8.x, 9.0 sections); 64 32-bit integer multiply-adds per clock per "
    "SM, and 64 32-bit integer adds, compares, shifts and logical operations (arithmetic "
    "instruction throughput table); shared memory of 32 banks of 32 bits per clock; "
    "L1 on the same 128-byte-per-clock data path as shared memory (Volta tuning guide: unified "
    "L1/shared memory), 4 sectors per clock";

}  // namespace

// The values are positional and follow ArchRow's field order; swapping two numbers would still
// compile.
const std::vector<ArchRow> kArchs = {
    {"sm_75", 1024, 16, 65536, 256, 64 * 1024, 0, kLimits, 4, 64, 1, 4, 64, kRates},
    {"sm_80", 2048, 32, 65536, 256, 164 * 1024, 1024, kLimits, 4, 64, 1, 4, 64, kRates},
    {"sm_86", 1536, 16, 65536, 256, 100 * 1024, 1024, kLimits, 4, 64, 1, 4, 64, kRates},
    {"sm_89", 1536, 24, 65536, 256, 100 * 1024, 1024, kLimits, 4, 64, 1, 4, 64, kRates},
    {"sm_90", 2048, 32, 65536, 256, 228 * 1024, 1024, kLimits, 4, 64, 1, 4, 64, kRates},
};

const ArchRow* findArch(const std::string& name) {
  for (const ArchRow& a : kArchs) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

// These names must stay in the table, since findArch would otherwise put a null pointer in the
// list.
std::vector<const ArchRow*> defaultArchs() {
  return {findArch("sm_75"), findArch("sm_86"), findArch("sm_90")};
}

// A refusal leaves the list as it was: adding sm_80 twice to an empty list gives true, then false,
// and one entry.
bool addArch(const std::string& name, std::vector<const ArchRow*>* archs) {
  const ArchRow* a = findArch(name);
  if (a == nullptr || std::find(archs->begin(), archs->end(), a) != archs->end()) return false;
  archs->push_back(a);
  return true;
}

std::string archNames() {
  std::string out;
  for (const ArchRow& a : kArchs) out += (out.empty() ? "" : ", ") + std::string(a.name);
  return out;
}

}  // namespace gpuview
