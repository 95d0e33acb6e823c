// A command's options as one table: each row its name (and a short alias), the name of its value
// in --help (none for a flag), what it sets and its help line. The parse, the refusals and --help
// are made from the table; matmul-bench and kernel-check each have one, and share the rows that
// choose the device.
//
// Every word that begins with "-" is an option word, wherever it stands; an option that takes a
// value takes "--name=value" or the next word. Any other word goes to the command.
#ifndef MATMUL_HOST_CLI_OPTION_TABLE_H
#define MATMUL_HOST_CLI_OPTION_TABLE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/cli/suggest.h"
#include "host/text.h"

namespace cli {

// The name messages begin with: "matmul-bench", or the tool's.
const char* programName();
void setProgramName(const char* name);

// Prints "NAME: invalid value 'V' for OPTION (expected ...)" and gives false.
bool refuse(const char* option, const char* value, const std::string& expected);

// A whole number of plain ASCII digits, from min to max; no sign, blank or other text.
bool parseWhole(const char* text, unsigned long long min, unsigned long long max,
                unsigned long long* out);

// Calls item(text) for each of the comma-separated items of a list, in order, until one returns
// false; whether every one returned true. An empty item is given too (and refused there).
bool eachItem(const char* list, const std::function<bool(const std::string&)>& item);

// "a, b or c".
std::string listed(const std::vector<std::string>& words, const char* last);

// The device's choice, as both commands take it.
std::vector<std::string> backendChoices();  // "auto", then the backends' names
bool chooseBackend(const char* value, std::string* backend);
bool chooseDevice(const char* value, int* device);

template <typename Target>
struct OptionRow {
  std::string name;
  const char* alias;
  std::string value;
  bool (*set)(const OptionRow& row, const char* value, Target* target);
  std::string help;
  int format = -1;          // a data format's index, for the program's file options
  bool repeatable = false;  // may be given more than once
};

// The rows of --backend and --device, for a target with members backend and device.
template <typename Target>
OptionRow<Target> backendRow(const std::string& help) {
  std::string values;
  for (const std::string& c : backendChoices()) values += (values.empty() ? "" : "|") + c;
  return {"--backend", nullptr, values,
          [](const OptionRow<Target>&, const char* v, Target* t) {
            return chooseBackend(v, &t->backend);
          },
          help};
}

template <typename Target>
OptionRow<Target> deviceRow() {
  return {"--device", nullptr, "K",
          [](const OptionRow<Target>&, const char* v, Target* t) {
            return chooseDevice(v, &t->device);
          },
          "the device of index K in --list-devices"};
}

template <typename Target>
const OptionRow<Target>* findRow(const std::vector<OptionRow<Target>>& rows,
                                 const std::string& name) {
  for (const OptionRow<Target>& row : rows) {
    if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
  }
  return nullptr;
}

// The options part of --help: a row a line (or two), its help wrapped beside it.
template <typename Target>
std::string helpOf(const std::vector<OptionRow<Target>>& rows) {
  constexpr size_t kHelpColumn = 30, kWidth = 80;
  std::string text;
  for (const OptionRow<Target>& row : rows) {
    std::string left = "  " + (row.alias != nullptr ? std::string(row.alias) + ", " : "") +
                       row.name + (row.value.empty() ? "" : "=" + row.value);
    left += left.size() + 2 > kHelpColumn ? "\n" + std::string(kHelpColumn, ' ')
                                          : std::string(kHelpColumn - left.size(), ' ');
    text += left + wrapped(row.help, kWidth - kHelpColumn, kHelpColumn);
  }
  return text;
}

// An option word that names no row: one line, with the nearest name when it is close.
bool unknownOption(const std::vector<std::string>& names, const std::string& name,
                   const char* value);

// What a command does besides its rows: a word that is not an option, and a value taken from
// the next word.
template <typename Target>
struct WordHooks {
  std::function<void(const char* word)> positional;
  std::function<void(const OptionRow<Target>& row, const char* value)> valueFromNextWord;
};

// The value of an option word: after "=", else the next word (*arg moves on to it). A flag takes
// none. A missing value, one given to a flag, or a next word that is one of the table's options
// ("--json --details": the option forgotten its value) prints one line and gives false;
// "--json=--details" still means the name.
template <typename Target>
bool valueOf(const std::vector<OptionRow<Target>>& rows, const OptionRow<Target>& row,
             const std::string& name, char*** arg, const WordHooks<Target>& hooks,
             const char** value) {
  if (row.value.empty()) {
    if (*value == nullptr) return true;
    std::fprintf(stderr, "%s: %s takes no value (given '%s')\n", programName(), name.c_str(),
                 printable(*value).c_str());
    return false;
  }
  if (*value != nullptr) return true;
  *value = (*arg)[1];
  if (*value == nullptr) {
    std::fprintf(stderr, "%s: %s needs a value (see --help)\n", programName(), name.c_str());
    return false;
  }
  const char* equals = std::strchr(*value, '=');
  const std::string next = equals != nullptr ? std::string(*value, equals) : std::string(*value);
  if (next.size() > 1 && next[0] == '-' && findRow(rows, next) != nullptr) {
    std::fprintf(stderr, "%s: %s takes a value, not the option %s; did you mean %s=%s %s?\n",
                 programName(), name.c_str(), printable(*value).c_str(), name.c_str(),
                 row.value.c_str(), printable(*value).c_str());
    return false;
  }
  ++*arg;
  if (hooks.valueFromNextWord) hooks.valueFromNextWord(row, *value);
  return true;
}

// Parses argv (after argv[0]) with the table into *target, and the long names of the options
// given, in order, into *given. A malformed value, a missing one, a value given twice, a value to
// a flag, or an unknown option prints one line on standard error and gives false.
template <typename Target>
bool parseWords(char** argv, const std::vector<OptionRow<Target>>& rows,
                const WordHooks<Target>& hooks, Target* target, std::vector<std::string>* given) {
  for (char** arg = argv + 1; *arg != nullptr; ++arg) {
    const char* word = *arg;
    if (word[0] != '-') {
      hooks.positional(word);
      continue;
    }
    const char* equals = std::strncmp(word, "--", 2) == 0 ? std::strchr(word, '=') : nullptr;
    const std::string name = equals != nullptr ? std::string(word, equals) : std::string(word);
    const char* value = equals != nullptr ? equals + 1 : nullptr;
    const OptionRow<Target>* row = findRow(rows, name);
    if (row == nullptr) {
      std::vector<std::string> names;
      for (const OptionRow<Target>& r : rows) names.push_back(r.name);
      return unknownOption(names, name, value);
    }
    // A value given twice would silently replace the first; a flag given twice is the same as
    // once.
    if (!row->value.empty() && !row->repeatable &&
        std::find(given->begin(), given->end(), row->name) != given->end()) {
      std::fprintf(stderr, "%s: %s is given twice; give it once\n", programName(),
                   row->name.c_str());
      return false;
    }
    given->push_back(row->name);
    if (!valueOf(rows, *row, name, &arg, hooks, &value) || !row->set(*row, value, target)) {
      return false;
    }
  }
  return true;
}

}  // namespace cli

#endif
