// The GPU view's rules on cases worked out by hand: the occupancy of a kernel per architecture,
// ptxas's report, and the hot loops and instruction mix of a registry kernel's listing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "host/gpu_view/arch_table.h"
#include "host/gpu_view/estimate.h"
#include "host/gpu_view/occupancy.h"
#include "host/gpu_view/ptxas_report.h"
#include "host/gpu_view/sass.h"

namespace {

using gpuview::Resources;

struct OccupancyCase {
  const char* arch;
  int registers;
  long shared;
  int threadsPerBlock;
  int blocks;
  double fraction;
  const char* binding;
};

// Each worked out from the architecture's row:
// - sm_86, 28 registers, 13312 B (algorithm 33 under nvcc): 28 x 32 = 896, rounded up to 1024 per
//   warp, 64 warps = 8 blocks; shared (13312 + 1024) into 102400 = 7; threads 1536 / 256 = 6.
// - sm_86, 64 registers: 2048 per warp, 32 warps = 4 blocks of 8 warps, 32 of 48 warps.
// - sm_86, 32768 B: 33792 per block into 102400 = 3 blocks, 24 of 48 warps.
// - sm_86, 33792 B: the reservation makes 34816 per block, 2 blocks (3 without it).
// - sm_86, 32 threads per block, 16 registers, no shared memory: threads allow 48 blocks, the
//   SM holds 16, 16 of 48 warps.
// - sm_75, 30 registers, 15360 B (algorithm 26): registers allow 8, threads 4, shared 65536 /
//   15360 = 4 (no reservation on 7.5).
// - sm_90, 255 registers: 8192 per warp, 8 warps = 1 block, 8 of 64 warps.
// - sm_90, 48 KiB: (49152 + 1024) into 233472 = 4 blocks of the 8 the threads allow.
// - sm_75, 128 registers, 64 threads: 4096 per warp, 16 warps = 8 blocks of 2 warps, 16 of 32.
// - sm_86, 41 registers: 1312 a warp, rounded up to the allocation unit of 256 is 1536, so 42
//   warps = 5 blocks of 8, 40 of 48 warps, as the CUDA occupancy calculator gives for compute
//   capability 8.6 at 256 threads; without the unit, 10496 a block would allow 6.
const OccupancyCase kCases[] = {
    {"sm_86", 41, 0, 256, 5, 40.0 / 48, "registers"},
    {"sm_86", 28, 13312, 256, 6, 1.0, "threads"},
    {"sm_86", 64, 0, 256, 4, 32.0 / 48, "registers"},
    {"sm_86", 24, 32768, 256, 3, 24.0 / 48, "shared memory"},
    {"sm_86", 24, 33792, 256, 2, 16.0 / 48, "shared memory"},
    {"sm_86", 16, 0, 32, 16, 16.0 / 48, "blocks"},
    {"sm_75", 30, 15360, 256, 4, 1.0, "threads and shared memory"},
    {"sm_90", 255, 0, 256, 1, 8.0 / 64, "registers"},
    {"sm_90", 32, 48 * 1024, 256, 4, 32.0 / 64, "shared memory"},
    {"sm_75", 128, 0, 64, 8, 16.0 / 32, "registers"},
};

TEST(GpuViewOccupancy, FollowsEachArchitecturesLimits) {
  for (const OccupancyCase& c : kCases) {
    SCOPED_TRACE(std::string(c.arch) + " " + std::to_string(c.registers) + " registers, " +
                 std::to_string(c.shared) + " B, " + std::to_string(c.threadsPerBlock) +
                 " threads");
    const gpuview::ArchRow* arch = gpuview::findArch(c.arch);
    ASSERT_NE(arch, nullptr);
    Resources r;
    r.registers = c.registers;
    r.sharedBytes = c.shared;
    const gpuview::Occupancy o = gpuview::occupancyOf(*arch, r, c.threadsPerBlock);
    EXPECT_EQ(o.blocks, c.blocks);
    EXPECT_DOUBLE_EQ(o.fraction, c.fraction);
    EXPECT_EQ(o.binding, c.binding);
  }
}

TEST(GpuViewOccupancy, KnowsOnlyItsRows) {
  EXPECT_EQ(gpuview::findArch("sm_70"), nullptr);
  EXPECT_EQ(gpuview::findArch("86"), nullptr);
  for (const gpuview::ArchRow& a : gpuview::kArchs) {
    EXPECT_GT(std::string(a.limitsSource).size(), 20u) << a.name;
    EXPECT_GT(std::string(a.ratesSource).size(), 20u) << a.name;
  }
}

TEST(GpuViewPtxas, ReadsEachKernelsReport) {
  const std::string log =
      "ptxas info    : 0 bytes gmem\n"
      "ptxas info    : Compiling entry function 'mmA' for 'sm_86'\n"
      "ptxas info    : Function properties for mmA\n"
      "ptxas         .     0 bytes stack frame, 0 bytes spill stores, 0 bytes spill loads\n"
      "ptxas info    : Used 32 registers, used 1 barriers, 13312 bytes smem, 380 bytes cmem[0]\n"
      "ptxas info    : Compiling entry function 'mmB' for 'sm_86'\n"
      "ptxas info    : Function properties for mmB\n"
      "ptxas         .     24 bytes stack frame, 8 bytes spill stores, 12 bytes spill loads\n"
      "ptxas info    : Used 255 registers, 380 bytes cmem[0]\n"
      "ptxas info    : Function properties for mmC\n"
      "ptxas         .     0 bytes stack frame, 0 bytes spill stores, 0 bytes spill loads\n";
  const auto r = gpuview::resourcesFromLog(log);
  ASSERT_EQ(r.size(), 2u);  // mmC has no "Used" line
  const Resources& a = r.at("mmA");
  EXPECT_EQ(a.registers, 32);
  EXPECT_EQ(a.barriers, 1);
  EXPECT_EQ(a.sharedBytes, 13312);
  EXPECT_EQ(a.stack, 0);
  const Resources& b = r.at("mmB");
  EXPECT_EQ(b.registers, 255);
  EXPECT_EQ(b.sharedBytes, 0);
  EXPECT_EQ(b.barriers, 0);
  EXPECT_EQ(b.stack, 24);
  EXPECT_EQ(b.spillStores, 8);
  EXPECT_EQ(b.spillLoads, 12);
}

// The fixture listing's functions: nvcc's code of the registry (tests/gpu_view/).
std::map<std::string, gpuview::Function> fixtureFunctions() {
  std::ifstream in(std::string(MATMUL_TEST_DATA) + "/gpu_view/mnozenjeMatrica3_3.sm_86.sass");
  return gpuview::functionsOf(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// nvcc's code for algorithm 33 on sm_86 (nvdisasm --print-code). Its loops: .L_x_25 over the
// tiles holds three loops of 16 (.L_x_22, .L_x_23, .L_x_24), one per row band's column of sums,
// and .L_x_26 is the trap loop after EXIT. By hand, the three hot loops:
// - .L_x_22: 4 LDS, 3 IADD3, ISETP, 3 product IMADs, BRA: 12;
// - .L_x_23 and .L_x_24: 2 LEA, an IMAD with an immediate, IADD3, ISETP, 4 LDS, 3 product
//   IMADs, BRA: 13 each.
TEST(GpuViewSass, FindsTheHotLoopsOfARegistryKernel) {
  const auto functions = fixtureFunctions();
  ASSERT_EQ(functions.count("mnozenjeMatrica3_3"), 1u);
  const gpuview::Mix m = gpuview::mixOf(functions.at("mnozenjeMatrica3_3"));
  EXPECT_EQ(m.hotLoops, 3);
  EXPECT_EQ(m.multiplyAdds, 9);
  EXPECT_EQ(m.instructions, 38);
  EXPECT_EQ(m.sharedLoads, 12);
  EXPECT_EQ(m.sharedLoadWords, 12);
  EXPECT_EQ(m.sharedStores, 0);
  EXPECT_EQ(m.globalLoads, 0);
  EXPECT_EQ(m.barriers, 0);
  EXPECT_EQ(m.otherImads, 2);
  EXPECT_EQ(m.others, 38 - 9 - 12 - 2);
  EXPECT_NEAR(m.per(m.instructions), 4.22, 0.005);
  EXPECT_NEAR(m.per(m.sharedLoads), 1.33, 0.005);
}

TEST(GpuViewSass, TellsProductsFromAddressArithmetic) {
  const struct {
    const char* opcode;
    const char* operands;
    bool product;
  } cases[] = {
      {"IMAD", "R19, R18, R20, R19", true},        {"IMAD", "R5, R6, R7, RZ", true},
      {"IMAD", "R16, R12, 0x4, R5", false},        {"IMAD", "R23, R8, R4, c[0x2][0x0]", false},
      {"IMAD", "R3, R13, R2, UR4", false},         {"IMAD.WIDE", "R2, R3, R22, R4", false},
      {"IMAD.MOV.U32", "R24, RZ, RZ, R21", false}, {"IMAD.IADD", "R25, R23, 0x1, R16", false},
      {"IADD3", "R4, R4, R5, RZ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpuview::isProductMad({c.opcode, c.operands, ""}), c.product)
        << c.opcode << " " << c.operands;
  }
}

// An IMAD of four registers is a product only when both factors were loaded (A's and B's words):
// before it in the loop, around the loop, or before the loop; an index times a stride is
// address arithmetic.
TEST(GpuViewSass, AProductsFactorsAreLoadedAndAnAddressImadIsNot) {
  const std::string listing =
      "\t.section\t.text.k,\"ax\",@progbits\n"
      ".text.k:\n"
      "        /*0000*/                   LDG.E R30, [R2.64] ;\n"  // loaded before the loop
      "        /*0008*/                   IADD3 R7, R0, 0x10, RZ ;\n"
      ".L_x_0:\n"
      "        /*0010*/                   LDG.E R4, [R2.64] ;\n"
      "        /*0020*/                   LDS.64 R8, [R9] ;\n"         // R8 and R9
      "        /*0030*/                   IMAD R20, R4, R9, R20 ;\n"   // product
      "        /*0040*/                   IMAD R21, R4, R30, R21 ;\n"  // product: R30 from before
      "        /*0050*/                   IMAD R22, R12, R8, R22 ;\n"  // product: R12 around
      "        /*0060*/                   IMAD R5, R7, R6, R5 ;\n"     // an index times a stride
      "        /*0070*/                   IADD3 R6, R6, 0x1, RZ ;\n"
      "        /*0080*/                   LDS R12, [R9+0x4] ;\n"
      "        /*0090*/              @!P0 BRA `(.L_x_0) ;\n"
      "        /*00a0*/                   EXIT ;\n";
  const gpuview::Mix m = gpuview::mixOf(gpuview::functionsOf(listing).at("k"));
  EXPECT_EQ(m.multiplyAdds, 3);
  EXPECT_EQ(m.otherImads, 1);
  EXPECT_EQ(m.instructions, 9);  // the loop, its branch included
}

// Integer adds, logic and compares take the ALU pipe, 64 lanes a clock: six beside one product
// take it 3 clocks a warp multiply-add, past the 2.5 of issuing the loop's ten instructions.
TEST(GpuViewSass, TheAluPipeBindsALoopOfAddressArithmetic) {
  std::string listing =
      "\t.section\t.text.k,\"ax\",@progbits\n"
      ".text.k:\n"
      ".L_x_0:\n"
      "        /*0010*/                   LDG.E R4, [R2.64] ;\n"
      "        /*0020*/                   LDS R8, [R9] ;\n"
      "        /*0030*/                   IMAD R20, R4, R8, R20 ;\n";
  for (int i = 0; i < 6; ++i) {
    listing += std::string("        /*0040*/                   ") +
               (i % 2 == 0 ? "IADD3 R2, R2, 0x4, RZ" : "LOP3.LUT R9, R9, 0xff, RZ, 0xc0, !PT") +
               " ;\n";
  }
  listing += "        /*0090*/              @!P0 BRA `(.L_x_0) ;\n";
  const gpuview::Mix m = gpuview::mixOf(gpuview::functionsOf(listing).at("k"));
  EXPECT_EQ(m.alu, 6);
  const gpuview::Estimate e = gpuview::estimateOf(*gpuview::findArch("sm_86"), m, std::nullopt);
  EXPECT_NEAR(e.issue, 10 / 4.0, 1e-12);
  EXPECT_NEAR(e.alu, 6 * 32 / 64.0, 1e-12);
  EXPECT_STREQ(e.pipe, "ALU");
  EXPECT_NEAR(e.madsPerClock, 32 / 3.0, 1e-12);
}

// A loop without products inside a product loop leaves the outer one hot; without any loop the
// whole kernel counts, without its padding.
TEST(GpuViewSass, HotLoopsAreTheInnermostWithProducts) {
  const std::string listing =
      "\t.section\t.text.k,\"ax\",@progbits\n"
      ".text.k:\n"
      "        /*0000*/                   MOV R1, c[0x0][0x28] ;\n"
      ".L_x_0:\n"
      "        /*0010*/                   LDG.E.128 R4, [R2.64] ;\n"
      ".L_x_1:\n"
      "        /*0020*/                   STS.64 [R8], R4 ;\n"
      "        /*0030*/              @P1 BRA `(.L_x_1) ;\n"
      "        /*0040*/                   BAR.SYNC.DEFER_BLOCKING 0x0 ;\n"
      "        /*0050*/                   LDS.U.128 R12, [R9] ;\n"
      "        /*0060*/                   IMAD R20, R12.reuse, R13, R20 ;\n"
      "        /*0068*/                   IMAD.WIDE R2, R3, 0x4, R2 ;\n"
      "        /*0070*/                   IMAD R21, R14, R15, R21 ;\n"
      "        /*0080*/              @!P0 BRA `(.L_x_0) ;\n"
      "        /*0090*/                   EXIT ;\n"
      "        /*00a0*/                   NOP;\n"
      "\t.section\t.text.flat,\"ax\",@progbits\n"
      ".text.flat:\n"
      "        /*0000*/                   IMAD R2, R3, R4, R2 ;\n"
      "        /*0010*/                   STG.E [R6.64], R2 ;\n"
      "        /*0020*/                   EXIT ;\n"
      "        /*0030*/                   NOP;\n";
  const auto functions = gpuview::functionsOf(listing);
  const gpuview::Mix k = gpuview::mixOf(functions.at("k"));
  EXPECT_EQ(k.hotLoops, 1);
  EXPECT_EQ(k.instructions, 9);  // .L_x_0 to its branch
  EXPECT_EQ(k.otherImads, 1);
  EXPECT_EQ(k.wideImads, 1);
  // The multiply-add pipe: 2 products, and the IMAD.WIDE twice, half a clock each per warp.
  EXPECT_NEAR(gpuview::estimateOf(*gpuview::findArch("sm_86"), k, std::nullopt).multiplyAdd,
              (2 + 2) * 0.5 / 2, 1e-12);
  EXPECT_EQ(k.multiplyAdds, 2);
  EXPECT_EQ(k.globalLoadWords, 4);
  EXPECT_EQ(k.sharedStoreWords, 2);
  EXPECT_EQ(k.sharedLoadWords, 4);
  EXPECT_EQ(k.barriers, 1);
  const gpuview::Mix flat = gpuview::mixOf(functions.at("flat"));
  EXPECT_EQ(flat.hotLoops, 0);
  EXPECT_EQ(flat.instructions, 3);
  EXPECT_EQ(flat.globalStores, 1);
}

// Algorithm 33's loops on sm_86, per warp multiply-add: issue 38 / 9 / 4 clocks, the
// multiply-add pipe (9 + 2) / 9 x 32 / 64, shared memory 12 / 9 wavefronts at best and 12 x 4.5
// / 9 with 4.5 counted per load.
TEST(GpuViewEstimate, NamesThePipeThatSaturatesFirst) {
  const gpuview::Mix m = gpuview::mixOf(fixtureFunctions().at("mnozenjeMatrica3_3"));
  const gpuview::ArchRow& sm86 = *gpuview::findArch("sm_86");
  const gpuview::Estimate fewest = gpuview::estimateOf(sm86, m, std::nullopt);
  EXPECT_NEAR(fewest.issue, 38.0 / 9 / 4, 1e-12);
  EXPECT_NEAR(fewest.multiplyAdd, 11.0 / 9 / 2, 1e-12);
  EXPECT_NEAR(fewest.shared, 12.0 / 9, 1e-12);
  EXPECT_EQ(fewest.l1, 0);
  EXPECT_STREQ(fewest.pipe, "shared memory");
  EXPECT_NEAR(fewest.madsPerClock, 24, 1e-9);
  EXPECT_NEAR(fewest.shareOfPeak, 0.375, 1e-12);
  EXPECT_FALSE(fewest.counted);
  gpuview::CountedCosts counted;
  counted.sharedLoad = 4.5;
  const gpuview::Estimate c = gpuview::estimateOf(sm86, m, counted);
  EXPECT_NEAR(c.shared, 12 * 4.5 / 9, 1e-12);
  EXPECT_NEAR(c.madsPerClock, 32 / 6.0, 1e-9);
  EXPECT_TRUE(c.counted);
  // Where few loads feed many products, issue binds.
  gpuview::Mix wide;
  wide.multiplyAdds = 16;
  wide.instructions = 40;
  wide.sharedLoads = 2;
  wide.sharedLoadWords = 8;
  EXPECT_STREQ(gpuview::estimateOf(sm86, wide, std::nullopt).pipe, "issue");
}

}  // namespace
