/*
 * Turns a JSON value into plain text, nested values by recursion, and quotes text for CSV as a
 * separate step, so plain strings can skip the first.
 */
#include "host/output/csv_text.h"

std::string fieldText(const json& v) {
  if (v.is_null()) return "";
  // Taken raw, because dump() would add JSON quotes and escapes.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array() || v.is_object()) {
    std::string out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A list of lists (the interleaved rounds) keeps where each inner one ends.
      if (it != v.begin()) out += v.is_array() && it->is_array() ? ";" : " ";
      if (v.is_object()) out += it.key() + "=";
      out += fieldText(*it);
    }
    return out;
  }
  return v.dump();
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}
