// What the backend choice needs of each backend: its devices, and a backend made on one of them.
// Each backend's folder defines its entry; device/backends.def lists them.
#ifndef MATMUL_DEVICE_BACKEND_ENTRY_H
#define MATMUL_DEVICE_BACKEND_ENTRY_H

#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_info.h"
#include "device/select.h"

namespace gpu {

struct BackendEntry {
  // Whether this build has the backend; when not, why ("nvcc was not found when it was built").
  bool built;
  const char* notBuilt;
  // What --version adds to its name ("CUDA runtime 13.0"), or "".
  std::string (*buildDetail)();
  // Its devices, with `ordinal` the backend's own number for each; none, with the reason.
  std::vector<DeviceInfo> (*list)(std::string* why);
  // What to do when it is asked for by name and has no device, as the one line that refuses
  // the run ("" for none: the listing's reason is said instead).
  const char* noDeviceHint;
  // The backend on a device of its list; nullptr with the whole reason in *why when the device
  // cannot be used.
  std::unique_ptr<Backend> (*make)(const DeviceInfo* device, const OpenOptions& options,
                                   std::string* why);
};

#define MM_BACKEND(id, noun) extern const BackendEntry id##Entry;
#include "device/backends.def"
#undef MM_BACKEND

}  // namespace gpu

#endif
