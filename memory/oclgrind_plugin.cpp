// An Oclgrind plugin that counts a kernel's memory requests as a GPU would serve them.
//
// Oclgrind runs a work-group's work-items one after another, each up to a barrier or its end,
// and tells the plugin of every load and store with the work-item and its current instruction.
// The k-th execution of one instruction by the threads of one warp (32 consecutive work-items
// of the group, x fastest) is one request. At the end of each work-group every request is
// costed under every memory model and added to its access site: the source line (from the
// program's debug information), load or store, and the array (a kernel argument by its
// buffer, a local array by its address).
//
// It counts the first launch of the kernel named by MATMUL_MEMORY_KERNEL and writes the counts
// as JSON to MATMUL_MEMORY_OUT when that launch ends. Load it with oclgrind --plugins.
#include <llvm/IR/Argument.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/DebugLoc.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instruction.h>
#include <llvm/IR/Module.h>
#include <oclgrind/Context.h>
#include <oclgrind/Kernel.h>
#include <oclgrind/KernelInvocation.h>
#include <oclgrind/Memory.h>
#include <oclgrind/Plugin.h>
#include <oclgrind/WorkGroup.h>
#include <oclgrind/WorkItem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "memory/memory_models.h"
#include "memory/request_counts.h"

namespace {

// Must be a multiple of each model's requestThreads, since the cost functions split a warp by lane
// / requestThreads; 16 makes two half-warps of it.
constexpr int kWarp = 32;

// The key under which requests are added up. The array is part of it, so one source line that
// reads two arrays gives two sites; a new field must enter both ties, or sites differing in it
// alone would merge.
struct Site {
  std::string file;
  unsigned line = 0;
  bool store = false;
  bool local = false;
  std::string array;
  bool operator<(const Site& o) const {
    return std::tie(file, line, store, local, array) <
           std::tie(o.file, o.line, o.store, o.local, o.array);
  }
};

// byModel starts with one zero cost per model, so workGroupComplete can add by index without
// growing it.
struct SiteCounts {
  long long accesses = 0;  // one per thread
  long long bytes = 0;
  std::vector<memory::RequestCost> byModel =
      std::vector<memory::RequestCost>(std::size(memory::kModels));
};

// One warp's request while it is being gathered. Its threads arrive far apart in time, so it can
// be costed only once the group has ended.
struct Pending {
  Site site;
  std::vector<memory::Access> accesses;
};

// kernelBegin collects the names of arrays, workGroupBegin places the local ones, record gathers
// requests, workGroupComplete costs them and kernelEnd writes the totals. Outside the chosen
// launch counting_ is false and the callbacks return at once.
class MemoryCounter : public oclgrind::Plugin {
 public:
  // An unset variable becomes an empty string, as a std::string must not be built from a null
  // pointer.
  explicit MemoryCounter(const oclgrind::Context* context)
      : oclgrind::Plugin(context),
        kernel_(std::getenv("MATMUL_MEMORY_KERNEL") ? std::getenv("MATMUL_MEMORY_KERNEL") : ""),
        out_(std::getenv("MATMUL_MEMORY_OUT") ? std::getenv("MATMUL_MEMORY_OUT") : "") {}

  // The callbacks change the same maps and counters without a lock.
  bool isThreadSafe() const override { return false; }

  void kernelBegin(const oclgrind::KernelInvocation* invocation) override {
    const oclgrind::Kernel* k = invocation->getKernel();
    // done_ keeps a later launch of the same kernel from adding to counts already written.
    counting_ = !done_ && k->getName() == kernel_;
    if (!counting_) return;
    invocation_ = invocation;
    const oclgrind::Memory* global = m_context->getGlobalMemory();
    for (auto v = k->values_begin(); v != k->values_end(); ++v) {
      if (const auto* arg = llvm::dyn_cast<llvm::Argument>(v->first)) {
        // The argument's value is the buffer's address, and the buffer number taken from it is the
        // key siteOf looks up. If two arguments share a buffer, the later name replaces the
        // earlier.
        if (arg->getType()->isPointerTy() && v->second.size == sizeof(size_t)) {
          buffers_[global->extractBuffer(v->second.getPointer())] =
              k->getArgumentName(arg->getArgNo()).str();
        }
      } else if (const auto* var = llvm::dyn_cast<llvm::GlobalVariable>(v->first)) {
        // A kernel's local arrays appear in LLVM as global variables of the local address space.
        // They are just noted here; workGroupBegin asks each group for their addresses.
        if (var->getAddressSpace() == oclgrind::AddrSpaceLocal) locals_.push_back(var);
      }
    }
  }

  void kernelEnd(const oclgrind::KernelInvocation* invocation) override {
    if (!counting_ || invocation != invocation_) return;
    counting_ = false;
    // Set before write(), which stores it as "counted"; parseCounts rejects a document where that
    // is false.
    done_ = true;
    const oclgrind::Size3 groups = invocation->getNumGroups();
    const oclgrind::Size3 local = invocation->getLocalSize();
    groupsTotal_ = static_cast<long long>(groups.x * groups.y * groups.z);
    localSize_ = {local.x, local.y, local.z};
    write();
  }

  void workGroupBegin(const oclgrind::WorkGroup* group) override {
    if (!counting_) return;
    ++groupsRun_;
    localRanges_.clear();
    for (const llvm::GlobalVariable* var : locals_) {
      const std::size_t at = group->getLocalMemoryAddress(var);
      const std::size_t size =
          var->getParent()->getDataLayout().getTypeAllocSize(var->getValueType());
      std::string name = var->getName().str();
      // Keeps what follows the last dot: "f.tile" becomes "tile". Without a dot, rfind gives npos,
      // and npos + 1 wraps to 0, which keeps the whole name.
      name = name.substr(name.rfind('.') + 1);
      localRanges_.push_back({at, at + size, name});
    }
  }

  // Costs each gathered request under each model. Accesses and bytes do not depend on the model,
  // so they are added once, outside the model loop.
  void workGroupComplete(const oclgrind::WorkGroup*) override {
    if (!counting_) return;
    for (auto& [key, pending] : pending_) {
      SiteCounts& counts = sites_[pending.site];
      counts.accesses += static_cast<long long>(pending.accesses.size());
      for (const memory::Access& a : pending.accesses) counts.bytes += a.size;
      for (std::size_t m = 0; m < std::size(memory::kModels); ++m) {
        const memory::RequestCost c =
            pending.site.local ? memory::sharedCost(memory::kModels[m], pending.accesses)
                               : memory::globalCost(memory::kModels[m], pending.accesses);
        memory::RequestCost& total = counts.byModel[m];
        total.requests += c.requests;
        total.sectors += c.sectors;
        total.fewestSectors += c.fewestSectors;
        total.bytesMoved += c.bytesMoved;
        total.wavefronts += c.wavefronts;
      }
    }
    // Both maps are keyed by positions within a group, so entries left here would be mixed with
    // the next group's and costed again.
    pending_.clear();
    occurrences_.clear();
  }

  void memoryLoad(const oclgrind::Memory* memory, const oclgrind::WorkItem* item, size_t address,
                  size_t size) override {
    record(memory, item, address, size, false);
  }

  void memoryStore(const oclgrind::Memory* memory, const oclgrind::WorkItem* item, size_t address,
                   size_t size, const uint8_t*) override {
    record(memory, item, address, size, true);
  }

 private:
  // Files one access under its warp, instruction and occurrence. Private and constant memory are
  // passed over.
  void record(const oclgrind::Memory* memory, const oclgrind::WorkItem* item, size_t address,
              size_t size, bool store) {
    if (!counting_) return;
    const unsigned space = memory->getAddressSpace();
    if (space != oclgrind::AddrSpaceGlobal && space != oclgrind::AddrSpaceLocal) return;
    const llvm::Instruction* instruction = item->getCurrentInstruction();
    const oclgrind::Size3 id = item->getLocalID();
    const oclgrind::Size3 dims = item->getWorkGroup()->getGroupSize();
    // With a local size of 8 x 8, the work-item (3, 4) has linear index 3 + 8 * 4 = 35, which is
    // lane 3 of warp 1.
    const std::size_t linear = id.x + dims.x * (id.y + dims.y * id.z);
    // Counts per work-item, so the third pass of a loop is occurrence 2 for each thread, whenever
    // it runs. A thread that leaves the loop earlier is simply absent from the later requests.
    const std::size_t occurrence = occurrences_[{linear, instruction}]++;
    Pending& p = pending_[{linear / kWarp, instruction, occurrence}];
    // The first access to arrive names the site for the whole request; the lookup is not repeated
    // for the other threads.
    if (p.accesses.empty()) p.site = siteOf(memory, instruction, address, store, space);
    p.accesses.push_back({static_cast<int>(linear % kWarp), address, static_cast<unsigned>(size)});
  }

  Site siteOf(const oclgrind::Memory* memory, const llvm::Instruction* instruction, size_t address,
              bool store, unsigned space) const {
    Site s;
    s.store = store;
    s.local = space == oclgrind::AddrSpaceLocal;
    if (const llvm::DebugLoc& loc = instruction->getDebugLoc()) {
      s.file = loc->getFilename().str();
      s.line = loc.getLine();
    }
    if (s.local) {
      // The ranges are half-open, so an address where one array ends and the next begins belongs
      // to the next.
      for (const auto& [from, to, name] : localRanges_) {
        if (address >= from && address < to) s.array = name;
      }
    } else {
      // Looked up by buffer, not by address, so any offset into it finds the argument's name.
      const auto b = buffers_.find(memory->extractBuffer(address));
      if (b != buffers_.end()) s.array = b->second;
    }
    return s;
  }

  // The member names written here are the ones parseCounts reads, so the two must change together.
  // Sites come out in the order of Site's operator<.
  void write() const {
    if (out_.empty()) {
      std::fputs("matmul memory counts: MATMUL_MEMORY_OUT is not set; nothing written\n", stderr);
      return;
    }
    nlohmann::json doc;
    doc["kernel"] = kernel_;
    doc["counted"] = done_;
    doc["groups_run"] = groupsRun_;
    doc["groups_total"] = groupsTotal_;
    doc["local_size"] = localSize_;
    nlohmann::json sites = nlohmann::json::array();
    for (const auto& [site, counts] : sites_) {
      nlohmann::json s = {{"file", site.file},
                          {"line", site.line},
                          {"op", site.store ? "store" : "load"},
                          {"space", site.local ? "local" : "global"},
                          {"array", site.array},
                          {"accesses", counts.accesses},
                          {"bytes", counts.bytes}};
      for (std::size_t m = 0; m < std::size(memory::kModels); ++m) {
        const memory::RequestCost& c = counts.byModel[m];
        // Keyed by the model's name, so the reader does not depend on the order of the table.
        s["models"][memory::kModels[m].name] = {{"requests", c.requests},
                                                {"sectors", c.sectors},
                                                {"fewest_sectors", c.fewestSectors},
                                                {"bytes_moved", c.bytesMoved},
                                                {"wavefronts", c.wavefronts}};
      }
      sites.push_back(s);
    }
    doc["sites"] = sites;
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(out_) << doc.dump(1) << "\n";
  }

  const std::string kernel_, out_;
  bool counting_ = false, done_ = false;
  // Compared by address in kernelEnd, so the end of another launch does not finish the count.
  const oclgrind::KernelInvocation* invocation_ = nullptr;
  std::map<std::size_t, std::string> buffers_;  // global buffer -> argument name
  std::vector<const llvm::GlobalVariable*> locals_;
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> localRanges_;
  // Keyed by linear local index and instruction: how often that work-item has run it in the
  // current group.
  std::map<std::pair<std::size_t, const llvm::Instruction*>, std::size_t> occurrences_;
  // Keyed by warp, instruction and occurrence.
  std::map<std::tuple<std::size_t, const llvm::Instruction*, std::size_t>, Pending> pending_;
  std::map<Site, SiteCounts> sites_;
  long long groupsRun_ = 0, groupsTotal_ = 0;
  std::vector<std::size_t> localSize_;
};

// Owned here from initializePlugins to releasePlugins.
MemoryCounter* counter = nullptr;

}  // namespace

// Oclgrind finds this function and releasePlugins by name in the loaded library, so they need C
// linkage.
extern "C" void initializePlugins(oclgrind::Context* context) {
  counter = new MemoryCounter(context);
  context->registerPlugin(counter);
}

extern "C" void releasePlugins(oclgrind::Context* context) {
  // Unregistered before it is deleted, so the context holds no pointer to a destroyed plugin.
  context->unregisterPlugin(counter);
  delete counter;
  counter = nullptr;
}
