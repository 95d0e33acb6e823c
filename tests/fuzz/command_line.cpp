// The program's command line: the input is argv after the program's name, its words separated
// by NUL bytes. Whatever the words, parsing ends (no crash, no undefined behaviour), a refusal
// is exactly one line, every message is a line of the program's, and an accepted command line
// gives a size the program takes, a repeat count from 1 to 100, and a rule it breaks (if any) as
// one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "tests/fuzz/expect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size && words.size() <= 16; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  // Options that name files are read or written only after parsing; those it reads itself
  // (--explore-prelude) must not be a device that never ends.
  for (const std::string& w : words) {
    if (w.find("/dev/") != std::string::npos || w.find("/proc/") != std::string::npos) return 0;
  }
  std::vector<char*> argv = {const_cast<char*>("matmul-bench")};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  Options options;
  CapturedErrors captured;
  const bool ok = parseOptions(argv.data(), 0, &options);
  std::string err = captured.text();
  if (!ok) {
    expect(err.find('\n') == err.size() - 1, "a refusal is one line: " + err.substr(0, 400));
  } else {
    for (const std::string& line : sizeNotices(options)) err += line + "\n";
    const int n = matrixSizeOf(options);
    expect(n >= kSmallestSize && n <= kLargestSize, "size " + std::to_string(n));
    expect(options.run.repeat >= 1 && options.run.repeat <= 100, "repeat");
    const std::string broken = brokenRule(options);
    expect(broken.find('\n') == std::string::npos, "a broken rule is one line: " + broken);
  }
  expect(oneLineMessages(err, "matmul-bench: ", kLongestMessage),
         "messages: " + err.substr(0, 400));
  return 0;
}
