// kernel-check's reading of --source's text: the input is the file. Whatever it holds, finding
// its kernels and each one's parameters ends (no crash, no undefined behaviour), each name found
// is an identifier the text holds, and each parameter list is the text's own.
#include "tools/kernel_check/kernel_source.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/expect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : kernelsource::declaredKernels(text)) {
    expect(!name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])), "name " + name);
    for (char c : name) expect(std::isalnum(static_cast<unsigned char>(c)) || c == '_', name);
    expect(text.find(name) != std::string::npos, "a name the text holds: " + name);
    for (const std::string& p : kernelsource::declaredParameters(text, name)) {
      expect(p.find(')') == std::string::npos && text.find(p) != std::string::npos,
             "a parameter as written: " + p);
    }
  }
  // A kernel name from the command line, which need not be an identifier.
  if (size > 0 && size < 64) kernelsource::declaredParameters("MM_KERNEL k(int a)", text);
  return 0;
}
