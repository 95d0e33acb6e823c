// A kernel's machine code as nvdisasm prints it from a cubin, and the instruction mix of its hot
// loops: the innermost loops that hold the product's multiply-adds.
#ifndef MATMUL_HOST_GPU_VIEW_SASS_H
#define MATMUL_HOST_GPU_VIEW_SASS_H

#include <map>
#include <string>
#include <vector>

namespace gpuview {

struct Instruction {
  std::string opcode;    // with its modifiers, as "LDS.U.128"
  std::string operands;  // as printed, without ".reuse"
  std::string target;    // a branch's label, "" for none
};

struct Function {
  std::vector<Instruction> code;
  std::map<std::string, int> labels;  // ".L_x_3" -> the index of the instruction after it
};

// Every function of nvdisasm's text, by name (the section ".text.NAME").
std::map<std::string, Function> functionsOf(const std::string& disassembly);

// Whether an instruction has the form of a multiply-add of the product: IMAD with four register
// operands (the compiler's address arithmetic takes an immediate or a constant, or is IMAD.WIDE,
// .MOV, .SHL, .IADD, .HI). mixOf counts one as a product only when both its factors were loaded.
bool isProductMad(const Instruction& i);

// What the hot loops issue, over one pass of each. A loop is a label and a backward branch to
// it; the hot loops are those that hold product multiply-adds and no other such loop. Without
// one, the whole function counts.
inline constexpr const char kHotLoopsRule[] =
    "the innermost loops (a label and a backward branch to it) that hold the product's "
    "multiply-adds (IMAD with four register operands, both factors loaded from memory); the "
    "whole kernel when no loop does";

struct Mix {
  int multiplyAdds = 0;  // product IMADs
  int instructions = 0;
  int otherImads = 0;  // IMADs of the address arithmetic, moves and adds on the same pipe
  int wideImads = 0;   // of them IMAD.WIDE, whose 64-bit result takes the pipe twice as long
  int sharedLoads = 0, sharedStores = 0, globalLoads = 0, globalStores = 0, barriers = 0;
  int others = 0;  // everything else: integer adds, shifts, compares, branches
  int alu = 0;     // of them, those of the ALU pipe: adds, compares, shifts, logic, moves
  // 32-bit words per thread the shared and global instructions move (an LDS.128 is 4).
  int sharedLoadWords = 0, sharedStoreWords = 0, globalLoadWords = 0, globalStoreWords = 0;
  int hotLoops = 0;  // 0: no loop holds the products, the whole kernel counted
  double per(int count) const { return multiplyAdds > 0 ? double(count) / multiplyAdds : 0; }
};

Mix mixOf(const Function& f);

}  // namespace gpuview

#endif
