/*
 * Once the .part file is open, any failure removes it and returns false.
 */
#include "host/files.h"

#include <cstdio>

bool writeWholeFile(const std::string& name, const std::string& bytes, const char* mode) {
  const std::string part = name + ".part";
  FILE* f = std::fopen(part.c_str(), mode);
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may be written only at fclose, so its result counts too.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(part.c_str(), name.c_str()) != 0) {
    std::remove(part.c_str());
    return false;
  }
  return true;
}
