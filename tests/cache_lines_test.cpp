// The explorer's cache file under malformed lines: a generated corpus (every field of a real
// line given values of the wrong kind, out of range, or removed; the text cut short), each line
// alone in a file, read for one point. A line is taken whole, with positive finite times, or not
// at all; nothing throws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "host/explore/cache.h"
#include "kernels/kernels.h"

namespace {

using json = nlohmann::json;

TEST(CacheLines, AGeneratedCorpusIsTakenWholeOrNotAtAll) {
  const kernels::KernelInfo kernel = kernels::makeKernel(
      "mmSharedSum_1x2", "", kernels::Params::TileCount, kernels::Scheme::SharedSum, 1, 2);
  const AlgorithmRow row{kNoSlot, 10102, "shared-sum 1*2", "P1x2", 0, &kernel, kernels::Set::Point};
  const json real = {{"key", "K"},
                     {"kernel", "mmSharedSum_1x2"},
                     {"cold", false},
                     {"end_to_end_ms", {1.5, 1.25}},
                     {"kernel_ms", {1.0, 1.125}},
                     {"cpu_ms", {1.5, 1.25}},
                     {"sample_clock_mhz", json::array()},
                     {"throttled", 0},
                     {"stop_reason", "samples"}};
  // Lists of two, as the real line's, so that each reaches the checks of its values.
  const std::vector<json> odd = {nullptr,
                                 true,
                                 -1,
                                 0,
                                 1e308,
                                 "x",
                                 json::array(),
                                 json::object(),
                                 json::array({-1.0, 1.0}),
                                 json::array({0.0, 1.0}),
                                 json::array({1e308, 1.0}),
                                 json::array({1e-30, 1.0}),
                                 json::array({"x", 1.0}),
                                 json::array({nullptr, 1.0}),
                                 json::array({1.0, 2.0, 3.0}),
                                 4294967296.0,
                                 "unknown"};
  const std::vector<std::string> fields = {
      "key",    "kernel",           "cold",      "end_to_end_ms", "kernel_ms",
      "cpu_ms", "sample_clock_mhz", "throttled", "stop_reason"};
  const explore::Cache cache{::testing::TempDir() + "cache_lines_test.jsonl", "K"};
  std::mt19937 chance(11);
  const int count = std::getenv("MATMUL_FUZZ_EXAMPLES") != nullptr
                        ? std::atoi(std::getenv("MATMUL_FUZZ_EXAMPLES")) * 20
                        : 4000;
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    json entry = real;
    const std::string& field = fields[chance() % fields.size()];
    if (chance() % 5 == 0) {
      entry.erase(field);
    } else {
      entry[field] = odd[chance() % odd.size()];
    }
    std::string text = entry.dump();
    if (chance() % 10 == 0) text = text.substr(0, chance() % text.size());
    {
      std::ofstream out(cache.path);
      out << text << "\n";
    }
    std::vector<Measurement> plan(1);
    plan[0].row = &row;
    const int got = explore::takeCached(cache, &plan);
    const Samples& s = plan[0].samples;
    ASSERT_EQ(got, plan[0].cached ? 1 : 0) << text;
    if (!plan[0].cached) {
      EXPECT_TRUE(s.endToEnd.empty()) << text;
      continue;
    }
    ++taken;
    ASSERT_FALSE(s.endToEnd.empty()) << text;
    for (const std::vector<float>* times : {&s.endToEnd, &s.kernel}) {
      for (float t : *times) EXPECT_TRUE(std::isfinite(t) && t > 0) << text;
    }
    EXPECT_TRUE(s.kernel.empty() || s.kernel.size() == s.endToEnd.size()) << text;
    EXPECT_GE(s.throttled, 0) << text;
  }
  std::remove(cache.path.c_str());
  // Some mutations leave a line good (a clock list emptied, say): both paths were tried.
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, count);
}

}  // namespace
