#ifndef MATMUL_HOST_FILES_H
#define MATMUL_HOST_FILES_H

#include <string>

// Writes the whole file or nothing: the bytes go to a temporary name beside it, which replaces
// the file only once everything is written and closed. mode is "w" or "wb".
bool writeWholeFile(const std::string& name, const std::string& bytes, const char* mode);

#endif
