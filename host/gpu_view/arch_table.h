// The CUDA architectures the GPU view knows: per architecture, the limits of one SM that decide
// how many blocks it holds, and the rates of the pipes that serve one warp's instructions. Each
// row names where its figures come from. An architecture not in the table is refused.
#ifndef MATMUL_HOST_GPU_VIEW_ARCH_TABLE_H
#define MATMUL_HOST_GPU_VIEW_ARCH_TABLE_H

#include <string>
#include <vector>

namespace gpuview {

struct ArchRow {
  const char* name;  // "sm_86", as NVRTC's --gpu-architecture takes it
  // Per SM: resident threads and blocks, 32-bit registers, and the most shared memory a kernel
  // can have (the largest carveout); registers are allocated per warp in units of registerUnit;
  // the runtime reserves sharedReserved bytes of shared memory per block.
  int threads, blocks, registers, registerUnit;
  long sharedBytes, sharedReserved;
  const char* limitsSource;
  // Per SM and clock: warp instructions issued, 32-bit integer multiply-adds (lanes), shared
  // memory wavefronts (32 banks of 4 bytes) and L1 sectors (32 bytes) served, and 32-bit integer
  // adds, compares, shifts and logical operations (lanes of the ALU pipe).
  double issue, multiplyAdds, sharedWavefronts, l1Sectors, aluOps;
  const char* ratesSource;
};

extern const std::vector<ArchRow> kArchs;

const ArchRow* findArch(const std::string& name);  // nullptr for one the table lacks
std::string archNames();                           // "sm_75, sm_80, ...", for messages

// The architectures the view takes when none are named: sm_75, sm_86 and sm_90.
std::vector<const ArchRow*> defaultArchs();
// Adds the architecture of that name to a list being read (--gpu-arch=LIST); false for one the
// table lacks or the list has already.
bool addArch(const std::string& name, std::vector<const ArchRow*>* archs);

}  // namespace gpuview

#endif
