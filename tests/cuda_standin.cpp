/*
 * Answers CUDA runtime calls on the host with no GPU, from devices, failures and kernel results
 * that a test sets beforehand. The functions in standin write and read one shared State, and the
 * extern "C" calls work from that same State. A launch runs no kernel code: it is recorded by
 * name, and for one kernel name queued marks are written through its arguments. Failures pass
 * through result, so cudaGetLastError can report them later. A test calls reset with its devices
 * first, since the device list starts empty and calls that check it then fail.
 */
#include "tests/cuda_standin.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace standin {

namespace {

// One instance serves the whole process, so a current device or an injected failure set by one
// thread is seen by the others.
struct State {
  std::vector<Device> devices;
  bool driver = true;
  int current = 0;
  // Keyed by the runtime call's name, with one pending failure per name.
  std::map<std::string, cudaError_t> failing;
  int persistingResets = 0;
  std::map<const void*, std::string> functions;  // host stub -> kernel name, from registration
  std::map<std::string, std::vector<std::size_t>> params;
  std::map<std::string, KernelAttributes> attributes;
  std::vector<Launch> launches;
  // Each element is the set of marks for one launch, taken from the front.
  std::deque<std::vector<MarkOn>> marks;
  // Libraries loaded from code at run time: each one's code, by its handle; and how many were
  // unloaded. A kernel taken from one is a handle of its own, named in functions.
  std::map<const void*, std::string> libraries;
  // A deque keeps its elements in place when it grows at the end, so addresses already handed out
  // stay valid and distinct; a vector would move them. Nothing is removed, so an address is not
  // reused after an unload.
  std::deque<char> handles;  // the addresses handed out as library and kernel handles
  int unloaded = 0;
};

// Built on first use, so kernel registration that runs during static initialization, before main,
// finds a constructed State.
State& state() {
  static State s;
  return s;
}

// Kept outside State because each host thread has its own last error; reset therefore clears only
// the calling thread's.
thread_local cudaError_t lastError = cudaSuccess;

// The result of a call: a failure is kept as the last error, as the runtime does.
cudaError_t result(cudaError_t code) {
  if (code != cudaSuccess) lastError = code;
  return code;
}

// An injected failure of this call, if one is due.
bool due(const char* call, cudaError_t* code) {
  auto it = state().failing.find(call);
  // The code is left unwritten when nothing is due, so callers may read it only after a true
  // result.
  if (it == state().failing.end()) return false;
  *code = it->second;
  // Removing the entry makes the failure happen once: the next call of that name takes its normal
  // path.
  state().failing.erase(it);
  return true;
}

// What every call that needs a device answers first.
cudaError_t deviceStatus() {
  // The driver is tested first, so a missing driver is reported even when devices are listed.
  if (!state().driver) return cudaErrorInsufficientDriver;
  if (state().devices.empty()) return cudaErrorNoDevice;
  return cudaSuccess;
}

// Compares major and minor as a pair. If the oldest were 5.2, then 5.0 would have no image, while
// 6.0 would have one despite its lower minor.
bool hasImage(const Device& d) {
  return d.major > kOldestMajor || (d.major == kOldestMajor && d.minor >= kOldestMinor);
}

}  // namespace

// Leaves functions and handles alone. Compiled-in kernels register once at program start and would
// be unknown if functions were cleared; keeping handles stops a new handle from sharing an address
// with an old one still named there.
void reset(const std::vector<Device>& devices, bool driver) {
  State& s = state();
  s.devices = devices;
  s.driver = driver;
  s.current = 0;
  s.failing.clear();
  s.persistingResets = 0;
  s.params.clear();
  s.attributes.clear();
  s.launches.clear();
  s.marks.clear();
  s.libraries.clear();
  s.unloaded = 0;
  lastError = cudaSuccess;
}

void setParams(const std::string& kernel, const std::vector<std::size_t>& sizes) {
  state().params[kernel] = sizes;
}

void setAttributes(const std::string& kernel, const KernelAttributes& attributes) {
  state().attributes[kernel] = attributes;
}

// Adds behind the sets still waiting, one set for each coming launch of the mark kernel.
void queueMarks(const std::vector<std::vector<MarkOn>>& launches) {
  state().marks.insert(state().marks.end(), launches.begin(), launches.end());
}

// A second failure for the same call replaces the first if that has not happened yet.
void failNext(const std::string& call, cudaError_t code) { state().failing[call] = code; }

// Refers to the live list: a later launch adds to it and may move its elements, and reset empties
// it.
const std::vector<Launch>& launches() { return state().launches; }

int currentDevice() { return state().current; }
int persistingResets() { return state().persistingResets; }
// Counts libraries loaded now, so it falls with each unload, while unloadedLibraries only rises
// until reset.
int loadedLibraries() { return static_cast<int>(state().libraries.size()); }
int unloadedLibraries() { return state().unloaded; }

}  // namespace standin

using standin::deviceStatus;
using standin::due;
using standin::result;
using standin::state;

extern "C" {

// Registration of the device code, as nvcc's generated host code calls it.
void** __cudaRegisterFatBinary(void*) {
  // Every registration gets the same non-null address; the calls that receive it back ignore it.
  static void* handle = nullptr;
  return &handle;
}
void __cudaRegisterFatBinaryEnd(void**) {}
void __cudaUnregisterFatBinary(void**) {}
void __cudaRegisterFunction(void**, const char* hostFun, char*, const char* deviceName, int, uint3*,
                            uint3*, dim3*, dim3*, int*) {
  // The stub's address is the key by which later calls recognise a kernel; the name leads on to
  // its parameters and attributes.
  state().functions[hostFun] = deviceName;
}
// This call and the two after it exist for linking and always fail, so a launch takes effect only
// through cudaLaunchKernel.
cudaError_t __cudaPopCallConfiguration(dim3*, dim3*, size_t*, void*) {
  return result(cudaErrorNotSupported);
}
cudaError_t __cudaGetKernel(cudaKernel_t*, const void*) { return result(cudaErrorNotSupported); }
cudaError_t __cudaLaunchKernel(cudaKernel_t, dim3, dim3, void**, size_t, cudaStream_t) {
  return result(cudaErrorNotSupported);
}

cudaError_t cudaGetDeviceCount(int* count) {
  cudaError_t code;
  if (due("cudaGetDeviceCount", &code)) return result(code);
  *count = 0;
  // The count is already zero here, so these two failures report 0 devices, whereas an injected
  // failure leaves the caller's value untouched.
  if (!state().driver) return result(cudaErrorInsufficientDriver);
  if (state().devices.empty()) return result(cudaErrorNoDevice);
  *count = static_cast<int>(state().devices.size());
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  if (device < 0 || device >= static_cast<int>(state().devices.size())) {
    return result(cudaErrorInvalidDevice);
  }
  const standin::Device& d = state().devices[device];
  // Unlike an injected failure, this flag belongs to the device and fails every query of its
  // properties.
  if (d.propertiesFail) return result(cudaErrorUnknown);
  // Fields not set below read as zero, and the name stays terminated because strncpy copies at
  // most one byte less than the array holds.
  std::memset(prop, 0, sizeof *prop);
  std::strncpy(prop->name, d.name.c_str(), sizeof prop->name - 1);
  prop->major = d.major;
  prop->minor = d.minor;
  prop->multiProcessorCount = d.multiprocessors;
  // The cast comes before the shift because 8 << 30 is 8589934592 bytes, too large for a 32-bit
  // int.
  prop->totalGlobalMem = std::size_t(8) << 30;
  prop->l2CacheSize = 4 << 20;
  prop->sharedMemPerBlock = 48 << 10;
  prop->maxThreadsPerMultiProcessor = d.threadsPerSm;
  // The length is that of the test device's array, which must be no larger than the property's.
  std::memcpy(prop->uuid.bytes, d.uuid, sizeof d.uuid);
  prop->pciDomainID = d.pciDomain;
  prop->pciBusID = d.pciBus;
  prop->pciDeviceID = d.pciDevice;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device) {
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  if (device < 0 || device >= static_cast<int>(state().devices.size())) {
    return result(cudaErrorInvalidDevice);
  }
  const standin::Device& d = state().devices[device];
  switch (attribute) {
    case cudaDevAttrClockRate:
      *value = 1500000;  // kHz
      return cudaSuccess;
    case cudaDevAttrComputeCapabilityMajor:
      *value = d.major;
      return cudaSuccess;
    case cudaDevAttrComputeCapabilityMinor:
      *value = d.minor;
      return cudaSuccess;
    case cudaDevAttrMaxThreadsPerMultiProcessor:
      *value = d.threadsPerSm;
      return cudaSuccess;
    case cudaDevAttrMultiProcessorCount:
      *value = d.multiprocessors;
      return cudaSuccess;
    // An attribute without a case above fails and leaves the output unwritten, so code that
    // queries a new one needs a case here.
    default:
      return result(cudaErrorInvalidValue);
  }
}

cudaError_t cudaGetDevice(int* device) {
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  *device = state().current;
  return cudaSuccess;
}

// Needs no device. Without a driver the call still succeeds and gives 0, so the caller must look
// at the value. Versions are 1000 * major + 10 * minor, which makes 13000 version 13.0.
cudaError_t cudaDriverGetVersion(int* version) {
  *version = state().driver ? 13000 : 0;
  return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* version) {
  *version = 13000;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  cudaError_t code;
  if (due("cudaSetDevice", &code)) return result(code);
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  if (device < 0 || device >= static_cast<int>(state().devices.size())) {
    return result(cudaErrorInvalidDevice);
  }
  // Returning before the assignment keeps the previous device current.
  if (state().devices[device].setDeviceFails) return result(cudaErrorDevicesUnavailable);
  state().current = device;
  return cudaSuccess;
}

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  if (state().functions.count(func) == 0) return result(cudaErrorInvalidDeviceFunction);
  // Indexing by current is in range: deviceStatus has ruled out an empty list, reset sets current
  // to 0, and cudaSetDevice accepts only listed devices.
  if (!standin::hasImage(state().devices[state().current])) {
    return result(cudaErrorNoKernelImageForDevice);
  }
  // A kernel with no attributes set gets a default entry here rather than an error.
  const standin::KernelAttributes k = state().attributes[state().functions[func]];
  std::memset(attr, 0, sizeof *attr);
  attr->maxThreadsPerBlock = k.maxThreadsPerBlock;
  attr->numRegs = k.registers;
  attr->sharedSizeBytes = k.sharedBytes;
  attr->localSizeBytes = k.localBytes;
  return cudaSuccess;
}

// Resident blocks as the occupancy rules count them: the least that threads, registers, shared
// memory and the block limit of a multiprocessor allow.
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* blocks, const void* func,
                                                          int blockSize, size_t dynamicShared) {
  cudaError_t code;
  if (due("cudaOccupancyMaxActiveBlocksPerMultiprocessor", &code)) return result(code);
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  if (state().functions.count(func) == 0) return result(cudaErrorInvalidDeviceFunction);
  // Also keeps the divisions below from dividing by zero.
  if (blockSize <= 0) return result(cudaErrorInvalidValue);
  const standin::Device& d = state().devices[state().current];
  const standin::KernelAttributes k = state().attributes[state().functions[func]];
  // With 32 block slots, 2048 threads and 65536 registers per multiprocessor, a block of 256
  // threads at 64 registers each gives min(32, 2048 / 256) = 8, then 65536 / (64 * 256) = 4. A
  // block too big for a limit gives 0, still returned as success.
  int n = std::min(d.blocksPerSm, d.threadsPerSm / blockSize);
  if (k.registers > 0) n = std::min(n, d.registersPerSm / (k.registers * blockSize));
  const std::size_t shared = k.sharedBytes + dynamicShared;
  // Static and dynamic shared memory count together. The explicit type is needed because std::min
  // takes both arguments as one type, and here an int meets a size_t quotient.
  if (shared > 0) n = std::min<long long>(n, d.sharedPerSm / shared);
  *blocks = n;
  return cudaSuccess;
}

cudaError_t cudaFuncGetParamInfo(const void* func, size_t index, size_t* offset, size_t* size) {
  auto name = state().functions.find(func);
  if (name == state().functions.end()) return result(cudaErrorInvalidDeviceFunction);
  const std::vector<std::size_t>& sizes = state().params[name->second];
  // A caller can count parameters by raising the index until this error. A kernel with no sizes
  // set has none.
  if (index >= sizes.size()) return result(cudaErrorInvalidValue);
  // The offset is the plain sum of the sizes before it, with no padding added: sizes 8, 8, 4 put
  // index 2 at 16.
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) at += sizes[i];
  *offset = at;
  *size = sizes[index];
  return cudaSuccess;
}

cudaError_t cudaMallocHost(void** ptr, size_t bytes) {
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  *ptr = std::calloc(bytes, 1);
  // For zero bytes calloc may return null, which is then reported as an allocation failure.
  return *ptr != nullptr ? cudaSuccess : result(cudaErrorMemoryAllocation);
}

cudaError_t cudaFreeHost(void* ptr) {
  std::free(ptr);
  return cudaSuccess;
}

// Device memory is ordinary host memory, so copies and mark writes can reach it directly. Its
// contents are indeterminate until written, unlike the zeroed memory of cudaMallocHost.
cudaError_t cudaMalloc(void** ptr, size_t bytes) {
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  *ptr = std::malloc(bytes);
  return *ptr != nullptr ? cudaSuccess : result(cudaErrorMemoryAllocation);
}

cudaError_t cudaFree(void* ptr) {
  std::free(ptr);
  return cudaSuccess;
}

// The direction is ignored because both sides are host memory; the ranges must not overlap.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind) {
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  std::memcpy(dst, src, bytes);
  return cudaSuccess;
}

cudaError_t cudaLaunchKernel(const void* func, dim3 grid, dim3 block, void** args, size_t,
                             cudaStream_t) {
  cudaError_t code;
  if (due("cudaLaunchKernel", &code)) return result(code);
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  auto name = state().functions.find(func);
  if (name == state().functions.end()) return result(cudaErrorInvalidDeviceFunction);
  if (!standin::hasImage(state().devices[state().current])) {
    return result(cudaErrorNoKernelImageForDevice);
  }
  // Recorded only after every check has passed, so a failed launch is not listed and does not
  // advance cudaEventElapsedTime.
  state().launches.push_back({name->second, grid, block, state().current});
  // The clock-mark kernel "runs": it writes the marks queued for it under its tag.
  if (name->second == "mmClockMark" && !state().marks.empty()) {
    // Each args element points to an argument's value, so args[0] is the address of the buffer
    // pointer. The kernel must take the buffer first and the tag second.
    gpu::ClockMark* marks = *static_cast<gpu::ClockMark**>(args[0]);
    const unsigned long long tag = *static_cast<unsigned long long*>(args[1]);
    for (const standin::MarkOn& m : state().marks.front()) {
      // Only the listed indexes are written; the others keep what they held, including an older
      // tag. Each index must lie within the caller's buffer.
      marks[m.sm] = gpu::ClockMark{tag, m.cycles, m.nanoseconds};
    }
    // One set is used per launch, even an empty one, which writes nothing.
    state().marks.pop_front();
  }
  return cudaSuccess;
}

// Code at run time: an ELF image (a cubin, as NVRTC makes one) loads; anything else is not a
// kernel image. A kernel is found by its name among the image's strings, as its symbol table
// holds it.
cudaError_t cudaLibraryLoadData(cudaLibrary_t* library, const void* code, cudaJitOption*, void**,
                                unsigned int, cudaLibraryOption*, void**, unsigned int) {
  cudaError_t failure;
  if (due("cudaLibraryLoadData", &failure)) return result(failure);
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  if (library == nullptr || code == nullptr) return result(cudaErrorInvalidValue);
  const char* bytes = static_cast<const char*>(code);
  // The literal is split because E is a hex digit: written together, the escape would take it in
  // as part of the byte value.
  if (std::memcmp(bytes,
                  "\x7f"
                  "ELF",
                  4) != 0)
    return result(cudaErrorInvalidKernelImage);
  // The image's length from its ELF header: the section headers end it (64-bit ELF).
  std::uint64_t sections = 0;
  std::uint16_t entry = 0, count = 0;
  // Copied out with memcpy because the image need not be aligned for these types. The fields are
  // the section header table's offset, the size of one entry and the number of entries.
  std::memcpy(&sections, bytes + 0x28, sizeof sections);
  std::memcpy(&entry, bytes + 0x3a, sizeof entry);
  std::memcpy(&count, bytes + 0x3c, sizeof count);
  state().handles.emplace_back();
  const void* handle = &state().handles.back();
  // Keeps a copy, so later lookups do not depend on the caller's buffer. A table at 4096 with 10
  // entries of 64 bytes gives 4096 + 640 = 4736 bytes. The explicit length keeps zero bytes inside
  // the image, and the cast stops the product overflowing int.
  state().libraries[handle] = std::string(bytes, sections + std::uint64_t(entry) * count);
  *library = reinterpret_cast<cudaLibrary_t>(const_cast<void*>(handle));
  return cudaSuccess;
}

cudaError_t cudaLibraryGetKernel(cudaKernel_t* kernel, cudaLibrary_t library, const char* name) {
  cudaError_t failure;
  if (due("cudaLibraryGetKernel", &failure)) return result(failure);
  auto it = state().libraries.find(library);
  if (it == state().libraries.end()) return result(cudaErrorInvalidResourceHandle);
  // Zero bytes on both sides make only a whole string match, so "scan" is not found inside
  // "scanFast". They are built by count because a "\0" literal would convert to an empty string.
  const std::string symbol = std::string(1, '\0') + name + std::string(1, '\0');
  if (it->second.find(symbol) == std::string::npos) return result(cudaErrorSymbolNotFound);
  state().handles.emplace_back();
  const void* handle = &state().handles.back();
  // Entering the handle beside the host stubs lets launches, attributes and parameter queries
  // treat it like a compiled-in kernel. Asking again for the same name gives another handle.
  state().functions[handle] = name;
  *kernel = reinterpret_cast<cudaKernel_t>(const_cast<void*>(handle));
  return cudaSuccess;
}

cudaError_t cudaLibraryUnload(cudaLibrary_t library) {
  // Nothing is erased for a handle that was never loaded, was already unloaded or was dropped by
  // reset, so those fail and are not counted.
  if (state().libraries.erase(library) == 0) return result(cudaErrorInvalidResourceHandle);
  ++state().unloaded;
  return cudaSuccess;
}

cudaError_t cudaMemset(void* ptr, int value, size_t bytes) {
  cudaError_t code;
  if (due("cudaMemset", &code)) return result(code);
  if (const cudaError_t status = deviceStatus(); status != cudaSuccess) return result(status);
  std::memset(ptr, value, bytes);
  return cudaSuccess;
}

cudaError_t cudaGetLastError(void) {
  const cudaError_t code = standin::lastError;
  // Reading clears the error, so a second call returns success unless something failed in between
  // on this thread.
  standin::lastError = cudaSuccess;
  return code;
}

cudaError_t cudaDeviceSynchronize(void) { return result(deviceStatus()); }

// Resets the persisting L2 cache lines of the current context (CUDA 11 and later).
cudaError_t cudaCtxResetPersistingL2Cache(void) {
  cudaError_t code = deviceStatus();
  // The device check comes first, so without a device an injected failure stays pending for a
  // later call. When none is due, code is still success and the reset is counted.
  if (code == cudaSuccess && due("cudaCtxResetPersistingL2Cache", &code)) return result(code);
  if (code == cudaSuccess) ++state().persistingResets;
  return result(code);
}

const char* cudaGetErrorString(cudaError_t code) {
  switch (code) {
    case cudaSuccess:
      return "no error";
    case cudaErrorInvalidDeviceFunction:
      return "invalid device function";
    case cudaErrorInvalidValue:
      return "invalid argument";
    case cudaErrorInvalidConfiguration:
      return "invalid configuration argument";
    case cudaErrorNoDevice:
      return "no CUDA-capable device is detected";
    case cudaErrorInsufficientDriver:
      return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoKernelImageForDevice:
      return "no kernel image is available for execution on the device";
    case cudaErrorDevicesUnavailable:
      return "CUDA-capable device(s) is/are busy or unavailable";
    case cudaErrorInvalidResourceHandle:
      return "invalid resource handle";
    // Codes without a case, such as cudaErrorSymbolNotFound, share this text, so a message alone
    // does not identify them.
    default:
      return "stand-in error";
  }
}

cudaError_t cudaEventCreate(cudaEvent_t* event) {
  // Events are numbers counted from 1, so none is null. They hold no state, and recording or
  // timing ignores which one is passed.
  static int events = 0;
  *event = reinterpret_cast<cudaEvent_t>(static_cast<std::intptr_t>(++events));
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t, cudaStream_t) {
  cudaError_t code;
  if (due("cudaEventRecord", &code)) return result(code);
  return cudaSuccess;
}

// The time is the number of launches since reset, whichever events are given: 3 ms after the third
// launch, and the same again if nothing is launched in between.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t, cudaEvent_t) {
  // Each recorded launch took 1 ms more than the one before, so a stale time shows.
  *ms = static_cast<float>(state().launches.size());
  return cudaSuccess;
}

}  // extern "C"
