// What the program reports about a device: for the device line, --list-devices and the data
// files.
#ifndef MATMUL_DEVICE_DEVICE_INFO_H
#define MATMUL_DEVICE_DEVICE_INFO_H

#include <string>

namespace gpu {

// 16 bytes as a UUID is written: 8-4-4-4-12 hex digits.
std::string uuidText(const unsigned char* bytes);
// domain:bus:device.function, as lspci writes it.
std::string pciText(unsigned domain, unsigned bus, unsigned device, unsigned function);

struct DeviceInfo {
  std::string backend;  // the name of its row in device/backends.def
  std::string name;
  std::string vendor;
  std::string driver;             // the driver's own release (OpenCL); "" where unknown (CUDA)
  std::string driverCudaVersion;  // the newest CUDA version the driver supports (CUDA)
  std::string runtimeVersion;     // the CUDA runtime linked in, or the device's OpenCL version
  std::string platform;           // the OpenCL platform; empty for CUDA
  bool gpu = false;               // a GPU, which auto prefers
  bool hostCpu = false;  // the host's own processor (an OpenCL CPU device), whose clock can be read
  bool clockPerLaunch = false;  // the backend reads the device's clock around each launch (CUDA)
  // Whether the run warms the opened device up before it measures: a real device, whose
  // programs build, specialise or load on first use and whose memory faults in. Not without a
  // device, where nothing may run before the first checked call, which reports why.
  bool warmUp = false;
  unsigned computeUnits = 0;
  unsigned clockMHz = 0;
  unsigned long long memoryBytes = 0;
  unsigned long long largestAllocationBytes = 0;  // the largest single buffer; 0 where unknown
  unsigned long long cacheBytes = 0;              // the last-level cache before memory
  unsigned long long sharedBytesPerBlock = 0;     // shared (local) memory a block may use
  // The versions as --list-devices shows them, each named for what it is.
  std::string versions;
  // The integer multiply-add peak of the data sheet, in GOP/s; 0 where the backend knows none.
  double dataSheetIntegerGops = 0;
  int ordinal = -1;  // the backend's own number for the device (a CUDA ordinal, an OpenCL index)
  // What tells two devices of one model apart, as the device reports them; "" where it does not:
  // its UUID (8-4-4-4-12 hex digits) and its PCI address (domain:bus:device.function).
  std::string uuid;
  std::string pciAddress;
  std::string unusable;  // why this build cannot run on the device; empty when it can
};

}  // namespace gpu

#endif
