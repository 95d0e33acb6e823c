// The text of CSV fields, for both CSV writers.
#ifndef MATMUL_HOST_OUTPUT_CSV_TEXT_H
#define MATMUL_HOST_OUTPUT_CSV_TEXT_H

#include <string>

#include "host/output/document.h"

// A JSON value as one CSV field: numbers exactly as the JSON writes them, arrays as their
// elements separated by blanks, objects as NAME=VALUE pairs, null as nothing.
std::string fieldText(const json& v);

// A CSV field as RFC 4180 has it: quoted when it holds a comma, a quote or a line break, with
// quotes doubled.
std::string csvField(const std::string& text);

#endif
