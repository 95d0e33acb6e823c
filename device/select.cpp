#include "device/select.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "device/backend_entry.h"
#include "device/backend_names.h"
#include "device/progress.h"

namespace gpu {

namespace {

struct Row {
  const char* name;
  const char* noun;
  const BackendEntry* entry;
};

constexpr Row kRows[] = {
#define MM_BACKEND(id, noun) {#id, noun, &id##Entry},
#include "device/backends.def"
#undef MM_BACKEND
};
static_assert(std::size(kRows) == std::size(kBackendNames));

// The opened backend lives until the process ends and is never destroyed: OpenCL runtimes tear
// down their own state at exit in an order of their choosing, and releasing objects after that
// crashes some of them.
Backend* opened = nullptr;
DeviceInfo openedInfo;

std::vector<DeviceInfo> devicesOf(const Row& row, std::string* why) {
  if (!row.entry->built) {
    *why = std::string("this build has no ") + row.noun + " backend";
    return {};
  }
  std::vector<DeviceInfo> devices = row.entry->list(why);
  for (DeviceInfo& d : devices) d.backend = row.name;
  return devices;
}

// The device a backend offers first: its first usable GPU, else its first usable device; -1
// when it has no usable one.
int firstUsable(const std::vector<DeviceInfo>& devices) {
  int any = -1;
  for (int i = 0; i < static_cast<int>(devices.size()); ++i) {
    if (!devices[i].unusable.empty()) continue;
    if (devices[i].gpu) return i;
    if (any < 0) any = i;
  }
  return any;
}

void announce(const DeviceInfo& info, const OpenOptions& options) {
  if (options.announce && !info.name.empty()) {
    std::fprintf(stderr, "%s: backend %s, device %s%s\n", options.program, info.backend.c_str(),
                 info.name.c_str(),
                 info.platform.empty() ? "" : (" (" + info.platform + ")").c_str());
  }
}

// Installs the backend and turns kernel timing (and the clock, where it is read) on when asked.
// On failure returns false with the reason in *why.
bool start(std::unique_ptr<Backend> backend, const DeviceInfo& info, const OpenOptions& options,
           std::string* why) {
  opened = backend.release();
  openedInfo = info;
  installBackend(opened);
  if (options.kernelTiming) {
    Error err = setKernelTiming(true);
    if (err != kSuccess) {
      *why = std::string("kernel timing is not available: ") + getErrorString(err);
      return false;
    }
    if (info.clockPerLaunch) err = setKernelClock(true);
    if (err != kSuccess) {
      *why = std::string("the device's clock cannot be read: ") + getErrorString(err);
      return false;
    }
  }
  return true;
}

// Makes and starts the backend of a row on a device of it (nullptr for none) under one progress
// line, which the build of the kernels can keep for many seconds.
bool openOn(const Row& row, const DeviceInfo* device, const OpenOptions& options) {
  DeviceInfo info;
  info.backend = row.name;
  if (device != nullptr) info = *device;
  OpenOptions chosen = options;
  // Without a device nothing may run before the first checked call, which reports why.
  info.warmUp = device != nullptr;
  chosen.kernelTiming = options.kernelTiming && device != nullptr;
  announce(info, chosen);
  std::string why;
  bool started = false;
  {
    const Progress progress(device != nullptr ? options.progress : ProgressTo::Nothing);
    const auto begin = std::chrono::steady_clock::now();
    progress.start("[build] compiling and loading the kernels");
    std::unique_ptr<Backend> backend = row.entry->make(device, chosen, &why);
    if (backend) started = start(std::move(backend), info, chosen, &why);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    progress.end("%.1f s", took.count());
  }
  if (!started && options.failure != nullptr) *options.failure = why;
  if (!started && options.failure == nullptr) {
    std::fprintf(stderr, "%s: %s\n", options.program, why.c_str());
  }
  return started;
}

// Opens a row's device of that index in its list, or its first usable one (-1).
bool openRow(const Row& row, const std::vector<DeviceInfo>& devices, const std::string& listWhy,
             int index, const OpenOptions& options) {
  if (!row.entry->built) {
    std::fprintf(stderr, "%s: this build has no %s backend (%s)\n", options.program, row.noun,
                 row.entry->notBuilt);
    return false;
  }
  if (index < 0) index = firstUsable(devices);
  if (index < 0 && !devices.empty()) index = 0;  // refused below, with its reason
  if (index < 0) {
    // A backend asked for by name with no device: refused before anything runs, in one line
    // (the backend's own hint where it has one), rather than at the first call that needs one.
    if (row.entry->noDeviceHint[0] != '\0') {
      std::fprintf(stderr, "%s\n", row.entry->noDeviceHint);
    } else {
      std::fprintf(stderr, "%s: no %s device found: %s\n", options.program, row.noun,
                   listWhy.c_str());
    }
    return false;
  }
  const DeviceInfo& device = devices[index];
  if (!device.unusable.empty()) {
    std::fprintf(stderr, "%s: %s device %d (%s) cannot be used: %s\n", options.program, row.noun,
                 index, device.name.c_str(), device.unusable.c_str());
    return false;
  }
  return openOn(row, &device, options);
}

}  // namespace

std::vector<DeviceInfo> listDevices(std::vector<std::string>* notes) {
  std::vector<DeviceInfo> all;
  for (const Row& row : kRows) {
    std::string why;
    const std::vector<DeviceInfo> devices = devicesOf(row, &why);
    if (devices.empty()) notes->push_back(std::string(row.name) + ": " + why);
    all.insert(all.end(), devices.begin(), devices.end());
  }
  return all;
}

std::string builtInBackends() {
  std::string text;
  for (const Row& row : kRows) {
    if (!row.entry->built) continue;
    const std::string detail = row.entry->buildDetail();
    text += (text.empty() ? "" : ", ") + std::string(row.name) +
            (detail.empty() ? "" : " (" + detail + ")");
  }
  return text;
}

std::string noDeviceHint(const std::string& backend) {
  for (const Row& row : kRows) {
    if (backend == row.name) return row.entry->noDeviceHint;
  }
  return "";
}

const DeviceInfo& openedDevice() { return openedInfo; }

bool openBackend(const OpenOptions& options) {
  struct Listed {
    std::vector<DeviceInfo> devices;
    std::string why;
  };
  Listed listed[std::size(kRows)];
  for (size_t r = 0; r < std::size(kRows); ++r) {
    listed[r].devices = devicesOf(kRows[r], &listed[r].why);
  }
  // --device counts every backend's devices in table order.
  if (options.device >= 0) {
    int index = options.device;
    for (size_t r = 0; r < std::size(kRows); ++r) {
      const int count = static_cast<int>(listed[r].devices.size());
      if (index < count) return openRow(kRows[r], listed[r].devices, listed[r].why, index, options);
      index -= count;
    }
    std::fprintf(stderr, "%s: device %d does not exist\n", options.program, options.device);
    return false;
  }
  for (size_t r = 0; r < std::size(kRows); ++r) {
    if (options.backend == kRows[r].name) {
      return openRow(kRows[r], listed[r].devices, listed[r].why, -1, options);
    }
  }
  // Auto: the first usable GPU in table order, else the first usable device.
  for (const bool gpuOnly : {true, false}) {
    for (size_t r = 0; r < std::size(kRows); ++r) {
      const int index = firstUsable(listed[r].devices);
      if (index >= 0 && (!gpuOnly || listed[r].devices[index].gpu)) {
        return openRow(kRows[r], listed[r].devices, listed[r].why, index, options);
      }
    }
  }
  std::string reasons;
  for (size_t r = 0; r < std::size(kRows); ++r) {
    reasons += std::string(r == 0 ? "" : " and ") + "no " + kRows[r].noun + " device (" +
               (listed[r].why.empty() ? "none usable" : listed[r].why) + ")";
  }
  std::fprintf(stderr, "%s: no device found: %s\n", options.program, reasons.c_str());
  return false;
}

}  // namespace gpu
