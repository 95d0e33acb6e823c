#include "host/gpu_view/sass.h"

#include <cstdlib>
#include <regex>
#include <sstream>
#include <utility>

namespace gpuview {

namespace {

// The operand pattern in isProductMad accepts bare registers only, so "R4.reuse" has to become
// "R4" before it is matched.
std::string withoutReuse(std::string text) {
  const std::string reuse = ".reuse";
  for (std::size_t at = text.find(reuse); at != std::string::npos; at = text.find(reuse, at)) {
    text.erase(at, reuse.size());
  }
  return text;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The 32-bit words per thread of a memory instruction: its .64 or .128 modifier, else 1.
int wordsOf(const std::string& opcode) {
  if (opcode.find(".128") != std::string::npos) return 4;
  if (opcode.find(".64") != std::string::npos) return 2;
  return 1;
}

void count(const Instruction& i, bool product, Mix* m) {
  const std::string& op = i.opcode;
  if (op == "NOP") return;  // the padding after the kernel's end
  ++m->instructions;
  if (product) {
    ++m->multiplyAdds;
  } else if (startsWith(op, "IMAD")) {
    ++m->otherImads;
    if (op.find(".WIDE") != std::string::npos) ++m->wideImads;
  } else if (startsWith(op, "LDS")) {
    ++m->sharedLoads;
    m->sharedLoadWords += wordsOf(op);
  } else if (startsWith(op, "STS")) {
    ++m->sharedStores;
    m->sharedStoreWords += wordsOf(op);
  } else if (startsWith(op, "LDG") || op == "LD" || startsWith(op, "LD.")) {
    ++m->globalLoads;
    m->globalLoadWords += wordsOf(op);
  } else if (startsWith(op, "STG") || op == "ST" || startsWith(op, "ST.")) {
    ++m->globalStores;
    m->globalStoreWords += wordsOf(op);
  } else if (startsWith(op, "BAR")) {
    ++m->barriers;
  } else {
    ++m->others;
    static const char* const kAlu[] = {"IADD3", "IADD", "LOP3",  "LOP",  "SHF", "SHL", "SHR",
                                       "ISETP", "LEA",  "IMNMX", "IABS", "SEL", "MOV", "PRMT"};
    for (const char* a : kAlu) {
      if (op == a || startsWith(op, (std::string(a) + ".").c_str())) {
        ++m->alu;
        break;
      }
    }
  }
}

}  // namespace

std::map<std::string, Function> functionsOf(const std::string& disassembly) {
  static const std::regex section(R"(^\.text\.([A-Za-z_][A-Za-z0-9_]*):)");
  static const std::regex label(R"(^\s*(\.L_[A-Za-z0-9_]+):)");
  // Skips the address comment and an optional guard such as "@!P0", then captures the opcode with
  // its modifiers and the operands up to the semicolon.
  static const std::regex instruction(
      R"(^\s*/\*[0-9a-f]+\*/\s+(?:@!?U?P[0-9T]\s+)?([A-Z][A-Z0-9_.]*)\s*([^;]*);)");
  static const std::regex branchTarget(R"(`\((\.L_[A-Za-z0-9_]+)\))");
  std::map<std::string, Function> out;
  Function* current = nullptr;
  std::istringstream lines(disassembly);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, section)) {
      // The pointer stays valid as further functions are added, since std::map doesn't move its
      // elements.
      current = &out[m[1]];
    } else if (line.rfind("//----", 0) == 0 || line.find(".section") != std::string::npos) {
      current = nullptr;  // another section begins
    } else if (current == nullptr) {
      continue;
    } else if (std::regex_search(line, m, label)) {
      // The current size is the index the next instruction will get, so a label after the last
      // instruction points one past the end.
      current->labels[m[1]] = int(current->code.size());
    } else if (std::regex_search(line, m, instruction)) {
      Instruction i{m[1], withoutReuse(m[2]), ""};
      while (!i.operands.empty() && i.operands.back() == ' ') i.operands.pop_back();
      std::smatch t;
      if (startsWith(i.opcode, "BRA") && std::regex_search(i.operands, t, branchTarget)) {
        i.target = t[1];
      }
      current->code.push_back(std::move(i));
    }
  }
  return out;
}

bool isProductMad(const Instruction& i) {
  // The whole operand list has to match, so an immediate or a constant in any place rules the
  // instruction out. RZ is accepted only as the addend.
  static const std::regex registers(R"(^R\d+, R\d+, R\d+, R(\d+|Z)$)");
  return (i.opcode == "IMAD" || i.opcode == "IMAD.U32") && std::regex_match(i.operands, registers);
}

namespace {

bool isLoad(const std::string& op) {
  return startsWith(op, "LDG") || startsWith(op, "LDS") || op == "LD" || startsWith(op, "LD.");
}

// The registers an instruction writes: its first operand (a register, for an instruction that
// writes one) and, for a wide load or IMAD.WIDE, those after it.
bool writes(const Instruction& i, int reg) {
  const std::string& op = i.opcode;
  if (startsWith(op, "ST") || startsWith(op, "BRA") || startsWith(op, "BAR") || op == "EXIT" ||
      startsWith(op, "ISETP") || startsWith(op, "RED") || startsWith(op, "ATOM")) {
    return false;
  }
  if (i.operands.size() < 2 || i.operands[0] != 'R' || i.operands[1] < '0' || i.operands[1] > '9') {
    return false;
  }
  const int first = std::atoi(i.operands.c_str() + 1);
  const int count = op.find(".WIDE") != std::string::npos ? 2 : isLoad(op) ? wordsOf(op) : 1;
  return first <= reg && reg < first + count;
}

// Whether the value of reg that the instruction at `at` reads was loaded from memory: its last
// write before it in the region [first, last], else around the loop (the region's last write),
// else before the region.
bool loaded(const Function& f, int reg, int at, int first, int last) {
  for (int i = at - 1; i >= first; --i) {
    if (writes(f.code[i], reg)) return isLoad(f.code[i].opcode);
  }
  for (int i = last; i > at; --i) {
    if (writes(f.code[i], reg)) return isLoad(f.code[i].opcode);
  }
  for (int i = first - 1; i >= 0; --i) {
    if (writes(f.code[i], reg)) return isLoad(f.code[i].opcode);
  }
  return false;
}

// Whether the instruction at `at` of the region is a product: a multiply-add of four registers
// whose two factors were loaded (the operands of A and B); an IMAD of an index or an address
// is address arithmetic, whatever its operands' form.
bool isProductAt(const Function& f, int at, int first, int last) {
  const Instruction& i = f.code[at];
  if (!isProductMad(i)) return false;
  const std::size_t a = i.operands.find(", R"), b = i.operands.find(", R", a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  return loaded(f, std::atoi(i.operands.c_str() + a + 3), at, first, last) &&
         loaded(f, std::atoi(i.operands.c_str() + b + 3), at, first, last);
}

}  // namespace

Mix mixOf(const Function& f) {
  // Every loop as [first, last] instruction indices, and whether it holds a product.
  std::vector<std::pair<int, int>> loops;
  for (int at = 0; at < int(f.code.size()); ++at) {
    const auto label = f.labels.find(f.code[at].target);
    if (label == f.labels.end() || label->second > at) continue;
    bool products = false;
    for (int i = label->second; i <= at; ++i) products = products || isProductMad(f.code[i]);
    if (products) loops.push_back({label->second, at});
  }
  Mix m;
  for (const auto& [first, last] : loops) {
    bool holdsAnother = false;
    for (const auto& [a, b] : loops) {
      holdsAnother = holdsAnother || (first <= a && b <= last && (a != first || b != last));
    }
    if (holdsAnother) continue;
    ++m.hotLoops;
    for (int i = first; i <= last; ++i) count(f.code[i], isProductAt(f, i, first, last), &m);
  }
  if (m.hotLoops == 0) {
    const int last = int(f.code.size()) - 1;
    for (int i = 0; i <= last; ++i) count(f.code[i], isProductAt(f, i, 0, last), &m);
  }
  return m;
}

}  // namespace gpuview
