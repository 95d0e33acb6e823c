// The size choice from argv[1], the grids of the algorithm table, and the option parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/output_paths.h"
#include "host/harness.h"
#include "host/matrix_size.h"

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

// The size is the first word that is not an option; options may stand before it.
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
      {{"--no-open", "480"}, 480},
      {{"1920", "--no-open"}, 1920},
      {{"--repeat", "3", "960"}, 960},
      {{"--repeat=3", "960"}, 960},
      {{"--json", "480", "1920"}, 1920},
  };
  for (const auto& c : cases) {
    Argv argv(c.words);
    Options o;
    ASSERT_TRUE(parseOptions(argv.get(), 0, &o));
    EXPECT_EQ(chooseMatrixSize(o.sizeWord), c.size)
        << "first word: '" << (c.words.empty() ? "(none)" : c.words[0]) << "'";
  }
}

// A flag given twice is the same as once; the host product's name takes any case.
TEST(Options, RepeatedFlagsAndTheHostProductsName) {
  Argv argv({"--verify", "--verify", "--only=CPU,11,Cpu"});
  Options o;
  ASSERT_TRUE(parseOptions(argv.get(), 0, &o));
  EXPECT_TRUE(o.verify);
  ASSERT_TRUE(o.run.only);
  EXPECT_EQ(*o.run.only, std::vector<int>{11});
  EXPECT_TRUE(o.run.hostProduct);
}

TEST(MatrixSize, NoticesForWordsNotOffered) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> notices;
  } cases[] = {
      {{}, {}},
      {{"480"}, {}},
      {{"2400"}, {}},
      {{"abc"}, {"matmul-bench: 'abc' is not one of 480, 960, 1920, 2400; running 2400"}},
      {{"480 "}, {"matmul-bench: '480 ' is not one of 480, 960, 1920, 2400; running 2400"}},
      {{"480", "960"}, {"matmul-bench: warning: only the first size word counts; ignoring '960'"}},
      {{"a\nb", "x", "y"},
       {"matmul-bench: 'a\\x0ab' is not one of 480, 960, 1920, 2400; running 2400",
        "matmul-bench: warning: only the first size word counts; ignoring 'x', 'y'"}},
      // Any number of them, in one short line.
      {{"480", "x", "y", "z", "w"},
       {"matmul-bench: warning: only the first size word counts; ignoring 'x', 'y' and 2 more"}},
      // A data file's value that looks like a size, when no size is given.
      {{"--json", "480"},
       {"matmul-bench: warning: --json takes '480' as its file name, and the run is at 2400 "
        "(--json=FILE 480 runs at 480)"}},
      {{"--csv", "1920", "--no-open"},
       {"matmul-bench: warning: --csv takes '1920' as its file name, and the run is at 2400 "
        "(--csv=FILE 1920 runs at 1920)"}},
      {{"--json=480"}, {}},
      {{"--json", "2400"}, {}},
      {{"--json", "480", "960"}, {}},
      {{"--json", "480", "--size=96"}, {}},
      {{"--json", "run.json"}, {}},
  };
  for (const auto& c : cases) {
    Argv argv(c.words);
    Options o;
    ASSERT_TRUE(parseOptions(argv.get(), 0, &o));
    EXPECT_EQ(sizeNotices(o), c.notices) << (c.words.empty() ? "(none)" : c.words[0]);
  }
}

const AlgorithmRow& rowOf(const char* kernel) {
  for (const AlgorithmRow& row : AlgorithmTable) {
    if (std::string(row.kernel->name) == kernel) return row;
  }
  ADD_FAILURE() << kernel << " is not registered";
  return AlgorithmTable[0];
}

TEST(AlgorithmTable, GridsAndTileCounts) {
  const struct {
    const char* kernel;
    unsigned at480[2], at2400[2];
  } cases[] = {
      {"mnozenjeMatrica1", {30, 30}, {150, 150}}, {"mnozenjeMatrica11", {30, 30}, {150, 150}},
      {"mnozenjeMatrica1_6", {5, 30}, {25, 150}}, {"mnozenjeMatrica1_5", {6, 30}, {30, 150}},
      {"mnozenjeMatrica2_2", {15, 15}, {75, 75}}, {"mnozenjeMatrica2_6", {5, 15}, {25, 75}},
      {"mnozenjeMatrica3_3", {10, 10}, {50, 50}},
  };
  for (const auto& c : cases) {
    const AlgorithmRow& row = rowOf(c.kernel);
    for (const auto& [n, expected] : {std::pair{480, c.at480}, std::pair{2400, c.at2400}}) {
      const std::optional<gpu::Dim3> g = gridFor(row, n);
      ASSERT_TRUE(g) << c.kernel << " N=" << n;
      EXPECT_EQ(g->x, expected[0]) << c.kernel << " N=" << n;
      EXPECT_EQ(g->y, expected[1]) << c.kernel << " N=" << n;
      EXPECT_EQ(g->z, 1u);
    }
  }
}

// No grid is ever short of the matrix: either the region divides N and the grid covers C
// exactly, or there is no grid at all.
TEST(AlgorithmTable, NoGridLeavesPartOfTheProductUncomputed) {
  for (const AlgorithmRow& row : AlgorithmTable) {
    for (int n = -32; n <= 2400; n += 16) {
      const std::optional<gpu::Dim3> g = gridFor(row, n);
      const bool divides =
          n > 0 && n % row.kernel->regionRows == 0 && n % row.kernel->regionCols == 0;
      ASSERT_EQ(g.has_value(), divides) << row.kernel->name << " N=" << n;
      if (!g) continue;
      EXPECT_EQ(int(g->x) * row.kernel->regionCols, n) << row.kernel->name << " N=" << n;
      EXPECT_EQ(int(g->y) * row.kernel->regionRows, n) << row.kernel->name << " N=" << n;
    }
  }
  const struct {
    const char* kernel;
    int n;
  } refused[] = {{"mnozenjeMatrica1_6", 480 + 16},  {"mnozenjeMatrica1_5", 96},
                 {"mnozenjeMatrica2_2", 48},        {"mnozenjeMatrica3_3", 32},
                 {"mnozenjeMatrica2_6", 2400 + 32}, {"mnozenjeMatrica1", 0}};
  for (const auto& c : refused) {
    EXPECT_FALSE(gridFor(rowOf(c.kernel), c.n)) << c.kernel << " N=" << c.n;
    EXPECT_NE(skipReason(rowOf(c.kernel), c.n), "") << c.kernel << " N=" << c.n;
  }
  EXPECT_EQ(skipReason(rowOf("mnozenjeMatrica3_3"), 32), "its 48x48 region does not divide N = 32");
  EXPECT_EQ(skipReason(rowOf("mnozenjeMatrica3_3"), 480), "");
}

// The harness never launches a row at a size its region does not divide, even when asked to:
// it stops before the first device call.
TEST(AlgorithmTableDeathTest, HarnessRefusesASizeTheRegionDoesNotDivide) {
  EXPECT_EXIT(timeGpuAlgorithm(rowOf("mnozenjeMatrica3_3"), nullptr, nullptr, 32, nullptr),
              ::testing::ExitedWithCode(1),
              "^matmul-bench: algoritam 33 \\(podjela 3\\*3\\) cannot run: its 48x48 region "
              "does not divide N = 32\n$");
}

// The seven algorithms of the page and summary, first and in this order.
TEST(AlgorithmTable, OrderLabelsAndKernels) {
  const struct {
    const char* kernel;
    int number;
    const char* pageLabel;
    const char* summaryLabel;
  } pinned[] = {
      {"mnozenjeMatrica1", 1, "algoritam 1 (bez dijeljene memorije)", "obicni"},
      {"mnozenjeMatrica11", 11, "algoritam 11 (podjela 1*1)", "GPU11"},
      {"mnozenjeMatrica1_6", 16, "algoritam 16 (podjela 1*6)", "GPU16"},
      {"mnozenjeMatrica1_5", 15, "algoritam 15 (podjela 1*5)", "GPU15"},
      {"mnozenjeMatrica2_2", 22, "algoritam 22 (podjela 2*2)", "GPU22"},
      {"mnozenjeMatrica2_6", 26, "algoritam 26 (podjela 2*6)", "GPU26"},
      {"mnozenjeMatrica3_3", 33, "algoritam 33 (podjela 3*3)", "GPU33"},
  };
  ASSERT_GE(kAlgorithmCount, 7);
  EXPECT_EQ(kSlotCount, kAlgorithmCount + 1);
  for (int s = 0; s < 7; ++s) {
    const AlgorithmRow& row = AlgorithmTable[s];
    EXPECT_EQ(row.slot, s);
    EXPECT_STREQ(row.kernel->name, pinned[s].kernel);
    EXPECT_EQ(row.number, pinned[s].number);
    EXPECT_STREQ(row.pageLabel, pinned[s].pageLabel);
    EXPECT_STREQ(row.summaryLabel, pinned[s].summaryLabel);
    EXPECT_EQ(row.kernel->params, s == 0 ? kernels::Params::Strides : kernels::Params::TileCount);
  }
  // Every slot once: the core rows', the host product's right after them, then the ladder's,
  // each row with its own kernel.
  std::vector<int> slots = {kCpuSlot};
  int core = 0;
  for (int i = 0; i < kAlgorithmCount; ++i) {
    const AlgorithmRow& row = AlgorithmTable[i];
    EXPECT_EQ(row.kernel, &kernels::kKernels[i]);
    if (row.set == kernels::Set::Core) {
      EXPECT_EQ(row.slot, core++);
    } else {
      EXPECT_GT(row.slot, kCpuSlot) << row.pageLabel;
    }
    slots.push_back(row.slot);
  }
  EXPECT_EQ(kCpuSlot, core);
  std::sort(slots.begin(), slots.end());
  for (int s = 0; s < kSlotCount; ++s) EXPECT_EQ(slots[s], s);
}

TEST(Options, Values) {
  {
    Argv argv({"480", "--backend=opencl", "--no-open"});
    Options o;
    ASSERT_TRUE(parseOptions(argv.get(), 0, &o));
    EXPECT_EQ(o.backend, "opencl");
    EXPECT_FALSE(o.showPage);
  }
  {
    Argv argv({"--backend=cuda"});
    Options o;
    ASSERT_TRUE(parseOptions(argv.get(), 0, &o));
    EXPECT_EQ(o.backend, "cuda");
    EXPECT_TRUE(o.showPage);
  }
}

TEST(Options, ValuesAsTheNextWordAndShortFlags) {
  Argv argv({"--repeat", "3", "-h", "--seed", "7", "-V", "--json", "-", "--csv=out.csv"});
  Options o;
  ASSERT_TRUE(parseOptions(argv.get(), 0, &o));
  EXPECT_EQ(o.run.repeat, 3);
  EXPECT_EQ(o.run.seed, 7u);
  EXPECT_TRUE(o.help);
  EXPECT_TRUE(o.version);
  EXPECT_EQ(o.dataPaths[0], "-");
  EXPECT_EQ(o.dataPaths[1], "out.csv");
  EXPECT_EQ(o.sizeWord, nullptr);
}

// Every refusal is one line; an unknown option is refused too, with the nearest known option
// when it is close.
TEST(Options, MalformedValuesAndUnknownOptionsAreRefused) {
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--backend="},
       "matmul-bench: invalid value '' for --backend (expected auto, cuda or opencl)"},
      {{"--backend=gpu"},
       "matmul-bench: invalid value 'gpu' for --backend (expected auto, cuda or opencl)"},
      {{"--backend", "CUDA"},
       "matmul-bench: invalid value 'CUDA' for --backend (expected auto, cuda or opencl)"},
      {{"--repeat"}, "matmul-bench: --repeat needs a value (see --help)"},
      {{"480", "--repet=3"}, "matmul-bench: unknown option '--repet=3'; did you mean --repeat=3?"},
      {{"--verfy"}, "matmul-bench: unknown option '--verfy'; did you mean --verify?"},
      {{"--no-opne"}, "matmul-bench: unknown option '--no-opne'; did you mean --no-open?"},
      // Two letters swapped are one slip, as one wrong letter is.
      {{"--onyl=1"}, "matmul-bench: unknown option '--onyl=1'; did you mean --only=1?"},
      {{"--explore=shared_sum"},
       "matmul-bench: invalid value 'shared_sum' for --explore (expected schemes separated by "
       "commas, each once, or all: shared-sum, register-global, register-shared, "
       "double-buffered, chunked, vector-tile; did you mean shared-sum?)"},
      {{"--frobnicate"}, "matmul-bench: unknown option '--frobnicate' (see --help)"},
      {{"-x"}, "matmul-bench: unknown option '-x' (see --help)"},
      {{"-"}, "matmul-bench: unknown option '-' (see --help)"},
      {{"--verify=yes"}, "matmul-bench: --verify takes no value (given 'yes')"},
      // A value given twice is refused rather than the first one dropped.
      {{"--only=11", "--only=33"}, "matmul-bench: --only is given twice; give it once"},
      {{"--json", "a", "--json=b"}, "matmul-bench: --json is given twice; give it once"},
      {{"--repeat=3", "480", "--repeat", "5"},
       "matmul-bench: --repeat is given twice; give it once"},
      // A long option with one dash.
      {{"-only=1"}, "matmul-bench: unknown option '-only=1'; did you mean --only=1?"},
      {{"-verify"}, "matmul-bench: unknown option '-verify'; did you mean --verify?"},
  };
  for (const auto& c : cases) {
    Argv argv(c.words);
    Options o;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(parseOptions(argv.get(), 0, &o)) << c.words[0];
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message + "\n");
  }
}

// Every row of the format table is an option: it takes FILE, asks for kernel-only times, has
// its path checked before the run, shares standard output with no other format, and --help
// names it.
TEST(DataFormats, EveryRowIsAnOptionWithItsChecks) {
  for (int f = 0; f < kFormatCount; ++f) {
    const std::string option = kDataFormats[f].option;
    Argv argv({option, "/nonexistent-folder/out"});
    Options o;
    ASSERT_TRUE(parseOptions(argv.get(), 0, &o)) << option;
    EXPECT_EQ(o.dataPaths[f], "/nonexistent-folder/out") << option;
    EXPECT_TRUE(o.wantsKernelTimes()) << option;
    EXPECT_TRUE(o.run.kernelTimes) << option;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(checkOutputPaths(o)) << option;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "matmul-bench: cannot write " + option +
                  " /nonexistent-folder/out: No such file or directory\n");
    EXPECT_NE(usageText().find("\n  " + option + "=FILE "), std::string::npos) << option;
    for (int g = 0; g < kFormatCount; ++g) {
      if (g == f) continue;
      const std::string other = kDataFormats[g].option;
      Argv both({option + "=-", other + "=-"});
      Options o2;
      ASSERT_TRUE(parseOptions(both.get(), 0, &o2));
      ::testing::internal::CaptureStderr();
      EXPECT_FALSE(checkOutputPaths(o2)) << option << " and " << other;
      // The format later in the table is the one named.
      const std::string first = kDataFormats[std::min(f, g)].option;
      const std::string second = kDataFormats[std::max(f, g)].option;
      EXPECT_EQ(
          ::testing::internal::GetCapturedStderr(),
          "matmul-bench: " + second + " - is the file of " + first + " too; give each its own\n");
    }
  }
}

}  // namespace
