// Random and hostile argument vectors for the size choice and the option parser, from a fixed
// seed: no crash, the size is always one of the four (the exact match of the size word, a word
// that is no option), and every message is one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/matrix_size.h"
#include "tests/messages.h"

namespace {

const char* const kSizes[] = {"480", "960", "1920", "2400"};
const char* const kOptionNames[] = {"--backend=", "--repeat=", "--seed=",   "--device=",
                                    "--json=",    "--csv=",    "--no-open", "--verify",
                                    "--details",  "--quiet",   "--bogus",   "--"};
// Hostile texts: signs, blanks, leading zeros, unicode digits (fullwidth, Arabic-Indic),
// bytes that are not UTF-8, embedded line breaks.
const char* const kHostile[] = {"",
                                " ",
                                "+480",
                                "-480",
                                "0480",
                                "480 ",
                                " 480",
                                "480\n",
                                "4 80",
                                "48O",
                                "0x1e0",
                                "1e3",
                                "\xef\xbc\x94\xef\xbc\x98\xef\xbc\x90",
                                "\xd9\xa4\xd9\xa8\xd9\xa0",
                                "\xff\xfe",
                                "\xc0\x80",
                                "a\nb",
                                "\r\n",
                                "100",
                                "101",
                                "0",
                                "1",
                                "3",
                                "-1",
                                "4294967295",
                                "4294967296",
                                "99999999999999999999999",
                                "opencl",
                                "cuda",
                                "auto",
                                "--",
                                "="};

std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(1 + rng() % 255);  // no NUL inside a C string
  return s;
}

std::string randomWord(std::mt19937& rng, int round) {
  const auto pick = [&rng](const auto& list) { return std::string(list[rng() % std::size(list)]); };
  if (round % 500 == 0) return randomBytes(rng, 1 << 20);  // 1 MiB
  switch (rng() % 5) {
    case 0:
      return pick(kSizes);
    case 1:
      return pick(kHostile);
    case 2:
      return pick(kOptionNames) + pick(kHostile);
    case 3:
      return pick(kOptionNames) + randomBytes(rng, rng() % 12);
    default:
      return randomBytes(rng, rng() % 16);
  }
}

TEST(ArgumentFuzz, SizeAndOptionsSurviveHostileArgv) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> words;
    const int count = static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) words.push_back(randomWord(rng, round * 5 + i));
    std::vector<char*> argv = {const_cast<char*>("matmul-bench")};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    Options options;
    ::testing::internal::CaptureStderr();
    const bool ok = parseOptions(argv.data(), 0, &options);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (ok) {
      for (const std::string& line : sizeNotices(options)) err += line + "\n";
    }
    ASSERT_TRUE(oneLineMessages(err, "matmul-bench: ", 300))
        << "round " << round << ": " << err.substr(0, 400);
    if (!ok) {
      ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err.substr(0, 400);
      continue;
    }
    // The size word is a word of argv that is no option, and the size one of the four.
    const int n = chooseMatrixSize(options.sizeWord);
    int expected = 2400;
    if (options.sizeWord != nullptr) {
      ASSERT_NE(options.sizeWord[0], '-') << "round " << round;
      ASSERT_TRUE(std::any_of(words.begin(), words.end(),
                              [&](const std::string& w) { return w.data() == options.sizeWord; }));
      for (const char* size : kSizes) {
        if (std::strcmp(options.sizeWord, size) == 0) expected = std::atoi(size);
      }
    }
    ASSERT_EQ(n, expected) << "round " << round;
    ASSERT_GE(options.run.repeat, 1);
    ASSERT_LE(options.run.repeat, 100);
  }
}

}  // namespace
