/*
 * Turns words, durations and longer text into the form messages show, and finds bytes that text
 * should not hold. The functions do not call each other and keep no state.
 */
#include "host/text.h"

#include <cstdio>

std::string printable(const char* word) {
  constexpr size_t kLongest = 80;
  std::string out;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(word); *c != 0; ++c) {
    // Checked before each byte, so an escape begun at 79 characters still goes in whole and gives
    // 83 before the dots.
    if (out.size() >= kLongest) return out + "...";
    // The backslash is escaped too, as \x5c, so a typed \x41 cannot be mistaken for an escaped
    // byte.
    if (*c >= 0x20 && *c < 0x7f && *c != '\\') {
      out += static_cast<char>(*c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", *c);
      out += hex;
    }
  }
  return out;
}

// The unit is chosen before rounding: 119.6 gives "120 s", 5400 gives "1.5 hours".
std::string durationWords(double seconds) {
  char text[32];
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 120) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else if (seconds < 5400) {
    std::snprintf(text, sizeof text, "%.1f minutes", seconds / 60);
  } else {
    std::snprintf(text, sizeof text, "%.1f hours", seconds / 3600);
  }
  return text;
}

std::string wrapped(const std::string& text, size_t width, size_t indent) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // A word longer than width is not split but gets a line of its own.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += (out.empty() ? "" : std::string(indent, ' ')) + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (line.empty()) return out;
  return out + (out.empty() ? "" : std::string(indent, ' ')) + line + "\n";
}

std::string controlByte(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
    // without this cast.
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\v') {
      char said[48];
      std::snprintf(said, sizeof said, "byte %zu is 0x%02x", i, static_cast<unsigned>(u));
      return said;
    }
  }
  return "";
}
