#include "memory/macro_lines.h"

#include <cctype>
#include <map>
#include <sstream>
#include <vector>

namespace memory {

namespace {

struct Macro {
  std::vector<std::string> parameters;
  std::vector<std::string> body;  // its lines, without the continuing backslashes
  std::string file;
  int line = 0;  // the file's line of body[0]
};

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The arguments of a call's parentheses from open (the '('), split at its top-level commas, and
// the position after the closing ')'; npos when they do not close on the line.
std::size_t argumentsOf(const std::string& s, std::size_t open, std::vector<std::string>* args) {
  int depth = 0;
  std::string current;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' && depth++ == 0) continue;
    if (c == ')' && --depth == 0) {
      args->push_back(trimmed(current));
      return i + 1;
    }
    if (c == ',' && depth == 1) {
      args->push_back(trimmed(current));
      current.clear();
      continue;
    }
    current += c;
  }
  return std::string::npos;
}

// A "#line N "file"" marker: the number of the line before the next, and its file.
void readLineMarker(const std::string& t, int* number, std::string* file) {
  std::istringstream marker(t.substr(6));
  int at = 0;
  std::string name;
  marker >> at >> name;
  *number = at - 1;
  if (name.size() >= 2) *file = name.substr(1, name.size() - 2);
}

// The definition a "#define NAME(...)" line (its text without the continuation) opens: its
// name and its parameters, and the body text after them; false for an object-like or variadic
// macro, which is left alone.
bool openDefinition(const std::string& t, const std::string& content, std::string* name, Macro* m,
                    std::string* rest) {
  const std::size_t nameAt = t.find_first_not_of(' ', 8);
  std::size_t paren = nameAt;
  while (paren < t.size() && identifierChar(t[paren])) ++paren;
  if (paren >= t.size() || t[paren] != '(') return false;  // an object-like macro
  std::vector<std::string> params;
  const std::size_t after = argumentsOf(content, paren, &params);
  if (after == std::string::npos) return false;
  for (const std::string& p : params) {
    if (p.find("...") != std::string::npos) params.clear();  // variadic: left alone
  }
  if (params.empty() && content.substr(paren, after - paren) != "()") return false;
  m->parameters = params;
  *name = t.substr(nameAt, paren - nameAt);
  *rest = trimmed(content.substr(after));
  return true;
}

// The multi-line function-like macros of the library, by name, with where their bodies stand.
std::map<std::string, Macro> macrosOf(const std::string& library) {
  std::map<std::string, Macro> macros;
  std::istringstream in(library);
  std::string file, line;
  int number = 0;  // the line number of the line just read
  Macro* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = trimmed(line);
    const bool continues = !t.empty() && t.back() == '\\';
    const std::string content = continues ? trimmed(t.substr(0, t.size() - 1)) : t;
    if (open != nullptr) {
      if (open->body.empty()) open->line = number;
      open->body.push_back(continues ? line.substr(0, line.rfind('\\')) : line);
      if (!continues) open = nullptr;
    } else if (t.rfind("#line ", 0) == 0) {
      readLineMarker(t, &number, &file);
    } else if (t.rfind("#undef ", 0) == 0) {
      macros.erase(trimmed(t.substr(7)));
    } else if (continues && t.rfind("#define ", 0) == 0) {
      Macro m;
      std::string name, rest;
      if (!openDefinition(t, content, &name, &m, &rest)) continue;
      m.file = file;
      if (!rest.empty()) {
        m.body.push_back(rest);
        m.line = number;
      }
      // A later definition (a prelude's, after its #undef) is the one a call gets.
      open = &(macros[name] = m);
    }
  }
  return macros;
}

// The index of a macro's parameter that a word names, or parameters.size() for none (a number
// never is one).
std::size_t parameterOf(const Macro& m, const std::string& word) {
  if (std::isdigit(static_cast<unsigned char>(word[0]))) return m.parameters.size();
  std::size_t k = 0;
  while (k < m.parameters.size() && m.parameters[k] != word) ++k;
  return k;
}

// An argument put in after out's text: a "##" before it pastes (the blanks between go), a lone
// "#" names it as a string.
void putArgument(const std::string& arg, std::string* out) {
  const std::size_t back = out->find_last_not_of(" \t");
  const bool pasteBefore =
      back != std::string::npos && back >= 1 && (*out)[back] == '#' && (*out)[back - 1] == '#';
  const bool named = !pasteBefore && back != std::string::npos && (*out)[back] == '#';
  if (pasteBefore) out->erase(back - 1);
  if (named) out->erase(back);
  *out += named ? "\"" + arg + "\"" : arg;
}

// A body line with the arguments put in for the parameters: a ## beside one pastes, a # before
// one names it as a string.
std::string substituted(const std::string& line, const Macro& m,
                        const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (!identifierChar(line[i]) || (i > 0 && identifierChar(line[i - 1]))) {
      out += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && identifierChar(line[end])) ++end;
    const std::string word = line.substr(i, end - i);
    const std::size_t k = parameterOf(m, word);
    if (k >= m.parameters.size() || k >= args.size()) {
      out += word;
      i = end;
      continue;
    }
    putArgument(args[k], &out);
    // After it: "##" pastes.
    const std::size_t next = line.find_first_not_of(" \t", end);
    if (next != std::string::npos && line.compare(next, 2, "##") == 0) {
      end = line.find_first_not_of(" \t", next + 2);
      if (end == std::string::npos) end = line.size();
    }
    i = end;
  }
  return out;
}

struct Writer {
  const std::map<std::string, Macro>& macros;
  std::string out;

  // The lines of text, from the given file and its first line; a whole-line call written out.
  // Where a line ends in a statement-level call of one of the macros: the call's start (after
  // a prefix that ends a statement head: nothing, ')', '{', '}', ';' or else), its macro, its
  // arguments and what follows it ("" or ";"); npos when it does not.
  std::size_t callAt(const std::string& t, const Macro** m, std::vector<std::string>* args,
                     std::string* tail) const {
    for (std::size_t at = 0; at < t.size(); ++at) {
      if (!identifierChar(t[at]) || (at > 0 && identifierChar(t[at - 1]))) continue;
      std::size_t paren = at;
      while (paren < t.size() && identifierChar(t[paren])) ++paren;
      const auto found = macros.find(t.substr(at, paren - at));
      if (found == macros.end() || paren >= t.size() || t[paren] != '(') continue;
      const std::string prefix = trimmed(t.substr(0, at));
      const bool head = prefix.empty() || prefix.back() == ')' || prefix.back() == '{' ||
                        prefix.back() == '}' || prefix.back() == ';' ||
                        (prefix.size() >= 4 && prefix.compare(prefix.size() - 4, 4, "else") == 0);
      args->clear();
      const std::size_t after = argumentsOf(t, paren, args);
      if (!head || after == std::string::npos) continue;
      *tail = trimmed(t.substr(after));
      if (!tail->empty() && *tail != ";") continue;
      *m = &found->second;
      return at;
    }
    return std::string::npos;
  }

  // The lines of text, from the given file and its first line; a call that ends a line written
  // out.
  void write(const std::vector<std::string>& lines, const std::string& file, int first, int depth) {
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::string& line = lines[n];
      const std::string t = trimmed(line);
      const Macro* m = nullptr;
      std::vector<std::string> args;
      std::string tail;
      const std::size_t at = depth > 16 ? std::string::npos : callAt(t, &m, &args, &tail);
      if (at == std::string::npos) {
        out += line + "\n";
        continue;
      }
      if (args.size() == 1 && args[0].empty() && m->parameters.empty()) args.clear();
      std::vector<std::string> body;
      for (const std::string& b : m->body) body.push_back(substituted(b, *m, args));
      if (!body.empty()) body.back() += tail;
      if (at > 0) {  // the statement's head, on its own line
        out += line.substr(0, line.find_first_not_of(" \t")) + trimmed(t.substr(0, at)) + "\n";
      }
      out += "#line " + std::to_string(m->line) + " \"" + m->file + "\"\n";
      write(body, m->file, m->line, depth + 1);
      if (!file.empty() && n + 1 < lines.size()) {
        out += "#line " + std::to_string(first + int(n) + 1) + " \"" + file + "\"\n";
      }
    }
  }
};

}  // namespace

std::string writtenOut(const std::string& library, const std::string& text) {
  const std::map<std::string, Macro> macros = macrosOf(library);
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string file;
  int first = 1;
  Writer w{macros, ""};
  for (std::string line; std::getline(in, line);) {
    const std::string t = trimmed(line);
    if (t.rfind("#line ", 0) == 0) {
      w.write(lines, file, first, 0);
      lines.clear();
      w.out += line + "\n";
      std::istringstream marker(t.substr(6));
      std::string name;
      marker >> first >> name;
      file = name.size() >= 2 ? name.substr(1, name.size() - 2) : "";
      continue;
    }
    lines.push_back(line);
  }
  w.write(lines, file, first, 0);
  return w.out;
}

}  // namespace memory
