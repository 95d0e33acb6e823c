// Words from the command line as messages show them.
#ifndef MATMUL_HOST_TEXT_H
#define MATMUL_HOST_TEXT_H

#include <string>

// On one line, control and non-ASCII bytes written as \xNN, and cut short when long.
std::string printable(const char* word);

// Where kernel text holds a byte no text has (a control byte other than a tab, a line end or a
// form feed): "byte N is 0xXX", or "" when it holds none.
std::string controlByte(const std::string& text);

// A duration for a message: "41 s", "6.7 minutes" or "1.9 hours".
std::string durationWords(double seconds);

// Text broken into lines of at most width columns at its blanks, each line after the first
// preceded by indent blanks.
std::string wrapped(const std::string& text, size_t width, size_t indent = 0);

#endif
