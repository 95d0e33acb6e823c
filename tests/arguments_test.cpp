// The size choice from argv[1], the grids of the algorithm table, and the option parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/matmul.h"
#include "host/options.h"

namespace {

// argv for words; argv[0] is the program's name and the vector ends with a null entry.
struct Argv {
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    pointers.push_back(const_cast<char*>("matmul-bench"));
    for (std::string& s : words) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char** get() { return pointers.data(); }
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

TEST(MatrixSize, ArgumentTable) {
  const struct {
    std::vector<std::string> words;
    int size;
  } cases[] = {
      {{}, 2400},
      {{"480"}, 480},
      {{"960"}, 960},
      {{"1920"}, 1920},
      {{"2400"}, 2400},
      {{"0480"}, 2400},
      {{"abc"}, 2400},
      {{"480 "}, 2400},
      {{" 480"}, 2400},
      {{"+480"}, 2400},
      {{""}, 2400},
      {{"4800"}, 2400},
      {{"960", "480"}, 960},
      {{"abc", "480"}, 2400},
      {{"--no-open", "480"}, 2400},
      {{"1920", "--no-open"}, 1920},
  };
  for (const auto& c : cases) {
    Argv argv(c.words);
    EXPECT_EQ(chooseMatrixSize(argv.get()), c.size)
        << "first word: '" << (c.words.empty() ? "(none)" : c.words[0]) << "'";
  }
}

TEST(AlgorithmTable, GridsAndTileCounts) {
  const struct {
    int n;
    unsigned grids[kAlgorithmCount][2];
  } cases[] = {
      {480, {{30, 30}, {30, 30}, {5, 30}, {6, 30}, {15, 15}, {5, 15}, {10, 10}}},
      {2400, {{150, 150}, {150, 150}, {25, 150}, {30, 150}, {75, 75}, {25, 75}, {50, 50}}},
  };
  for (const auto& c : cases) {
    for (const AlgorithmRow& row : AlgorithmTable) {
      const gpu::Dim3 g = gridFor(row, c.n);
      EXPECT_EQ(g.x, c.grids[row.slot][0]) << "N=" << c.n << " slot " << row.slot;
      EXPECT_EQ(g.y, c.grids[row.slot][1]) << "N=" << c.n << " slot " << row.slot;
      EXPECT_EQ(g.z, 1u);
      // The grid times the region is the whole matrix.
      EXPECT_EQ(int(g.x) * row.kernel->regionCols, c.n);
      EXPECT_EQ(int(g.y) * row.kernel->regionRows, c.n);
    }
  }
}

TEST(AlgorithmTable, OrderLabelsAndKernels) {
  const char* kernelsInOrder[] = {"mnozenjeMatrica1",   "mnozenjeMatrica11",  "mnozenjeMatrica1_6",
                                  "mnozenjeMatrica1_5", "mnozenjeMatrica2_2", "mnozenjeMatrica2_6",
                                  "mnozenjeMatrica3_3"};
  const int numbers[] = {1, 11, 16, 15, 22, 26, 33};
  for (int s = 0; s < kAlgorithmCount; ++s) {
    EXPECT_EQ(AlgorithmTable[s].slot, s);
    EXPECT_STREQ(AlgorithmTable[s].kernel->name, kernelsInOrder[s]);
    EXPECT_EQ(AlgorithmTable[s].number, numbers[s]);
  }
  EXPECT_EQ(AlgorithmTable[0].kernel->params, kernels::Params::Strides);
  for (int s = 1; s < kAlgorithmCount; ++s) {
    EXPECT_EQ(AlgorithmTable[s].kernel->params, kernels::Params::TileCount);
  }
}

TEST(Options, Values) {
  {
    Argv argv({"480", "--backend=opencl", "--no-open"});
    Options o;
    ASSERT_TRUE(parseOptions(argv.get(), &o));
    EXPECT_EQ(o.backend, gpu::BackendChoice::OpenCl);
    EXPECT_FALSE(o.showPage);
  }
  {
    Argv argv({"--backend=cuda"});
    Options o;
    ASSERT_TRUE(parseOptions(argv.get(), &o));
    EXPECT_EQ(o.backend, gpu::BackendChoice::Cuda);
    EXPECT_TRUE(o.showPage);
  }
}

TEST(Options, MalformedValuesAreRefusedAndUnknownOptionsWarned) {
  for (const char* bad : {"--backend=", "--backend=gpu", "--backend=CUDA", "--backend=opencl "}) {
    Argv argv({"480", bad});
    Options o;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(parseOptions(argv.get(), &o)) << bad;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("matmul-bench: invalid value '", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  Argv argv({"480", "--frobnicate", "-x", "plain"});
  Options o;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(parseOptions(argv.get(), &o));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "matmul-bench: warning: unknown option '--frobnicate' ignored\n");
}

}  // namespace
