#include "tools/kernel_check/kernel_source.h"

#include <cctype>
#include <cstddef>
#include <sstream>

namespace kernelsource {

namespace {

bool wordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A scan of the text for declarations: "MM_KERNEL NAME (", "__kernel void NAME (" or
// "kernel void NAME (", each keyword a whole word and blanks between them. Read by hand, one pass
// with no backtracking, so that a text of any size or shape is read in time linear in its size.
class Declarations {
 public:
  explicit Declarations(const std::string& text) : t_(text) {}

  // The next declaration's name, with at_ after its opening parenthesis; false at the end.
  bool next(std::string* name) {
    while (at_ < t_.size()) {
      const std::size_t start = at_;
      if (!wordByte(t_[at_])) {
        ++at_;
        continue;
      }
      const std::string word = wordAt();
      if ((start == 0 || !wordByte(t_[start - 1])) && opensDeclaration(word, name)) return true;
    }
    return false;
  }
  std::size_t at() const { return at_; }

 private:
  // The word at at_, with at_ past it.
  std::string wordAt() {
    const std::size_t start = at_;
    while (at_ < t_.size() && wordByte(t_[at_])) ++at_;
    return t_.substr(start, at_ - start);
  }
  // Blanks, at least one, with at_ past them.
  bool blanks() {
    const std::size_t start = at_;
    while (at_ < t_.size() && blank(t_[at_])) ++at_;
    return at_ > start;
  }
  // After a keyword: the rest of a declaration. at_ stays past what was read when it is not one,
  // which never skips the start of another (a keyword is followed by blanks).
  bool opensDeclaration(const std::string& keyword, std::string* name) {
    if (keyword == "kernel" || keyword == "__kernel") {
      const std::size_t back = at_;
      if (!blanks() || wordAt() != "void") {
        at_ = back;
        return false;
      }
    } else if (keyword != "MM_KERNEL") {
      return false;
    }
    const std::size_t back = at_;
    if (!blanks() || at_ >= t_.size() || std::isdigit(static_cast<unsigned char>(t_[at_])) ||
        !wordByte(t_[at_])) {
      at_ = back;
      return false;
    }
    const std::size_t nameStart = at_;
    *name = wordAt();
    blanks();
    if (at_ < t_.size() && t_[at_] == '(') {
      ++at_;
      return true;
    }
    at_ = nameStart;  // the name may be a keyword that starts a declaration of its own
    return false;
  }

  const std::string& t_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::string> declaredKernels(const std::string& text) {
  std::vector<std::string> names;
  Declarations scan(text);
  for (std::string name; scan.next(&name);) names.push_back(name);
  return names;
}

std::vector<std::string> declaredParameters(const std::string& text, const std::string& kernel) {
  std::vector<std::string> parameters;
  Declarations scan(text);
  for (std::string name; scan.next(&name);) {
    if (name != kernel) continue;
    const std::size_t close = text.find(')', scan.at());
    if (close == std::string::npos) return parameters;
    std::stringstream list(text.substr(scan.at(), close - scan.at()));
    for (std::string p; std::getline(list, p, ',');) parameters.push_back(p);
    return parameters;
  }
  return parameters;
}

}  // namespace kernelsource
