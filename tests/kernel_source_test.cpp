// kernel-check's reading of a --source file's declarations, on texts of the shapes users write
// and of shapes no one means; any kernel name, as the command line gives it.
#include "tools/kernel_check/kernel_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(KernelSource, DeclarationsAsWritten) {
  const struct {
    std::string text;
    Names kernels;
  } cases[] = {
      {"MM_KERNEL mine(MM_GLOBAL const int* A, int nb) {}", {"mine"}},
      {"__kernel void k2 (int x) {}\nkernel  void\nk3(int y)", {"k2", "k3"}},
      {"MM_KERNEL a(int x) {} MM_KERNEL b(int y) {}", {"a", "b"}},
      // A keyword inside another word, a name that is no identifier, no parenthesis.
      {"XMM_KERNEL no(int x)", {}},
      {"MM_KERNELfoo(int x)", {}},
      {"MM_KERNEL 9lives(int x)", {}},
      {"MM_KERNEL half", {}},
      {"__kernel int notvoid(int x)", {}},
      // A failed declaration's name may start the next one.
      {"kernel void kernel void x(int a)", {"x"}},
      {"MM_KERNEL MM_KERNEL y(int a)", {"y"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kernelsource::declaredKernels(c.text), c.kernels) << c.text;
  }
}

TEST(KernelSource, ParametersOfTheNamedKernel) {
  const std::string text = "MM_KERNEL one(int a) {}\nMM_KERNEL two(const int* A, int* C, int nb)";
  EXPECT_EQ(kernelsource::declaredParameters(text, "two"),
            (Names{"const int* A", " int* C", " int nb"}));
  EXPECT_EQ(kernelsource::declaredParameters(text, "one"), (Names{"int a"}));
  EXPECT_EQ(kernelsource::declaredParameters(text, "three"), Names{});
  EXPECT_EQ(kernelsource::declaredParameters("MM_KERNEL open(int a", "open"), Names{});
  // Names from the command line that are no identifiers (a regular expression built from them
  // threw once).
  for (const char* name : {"a(", "two)", "[", "*", ".*", "\\", ""}) {
    EXPECT_EQ(kernelsource::declaredParameters(text, name), Names{}) << name;
  }
}

TEST(KernelSource, ALargeTextIsReadWhole) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "MM_KERNEL (";
  text += "MM_KERNEL last(int a)";
  EXPECT_EQ(kernelsource::declaredKernels(text), Names{"last"});
}

}  // namespace
