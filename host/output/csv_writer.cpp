#include <string>
#include <vector>

#include "host/output/csv_text.h"
#include "host/output/document.h"
#include "host/output/formats.h"

namespace {

// The field of an object, or null where it has none.
const json& fieldOf(const json& object, const std::string& field) {
  static const json none;
  const auto it = object.find(field);
  return it == object.end() ? none : *it;
}

// The CSV's first columns, as they have always been: a column, and where its value comes from
// (the measurement or the run, a field, and an element of it when the field is an array).
struct Column {
  const char* name;
  bool fromRun;
  const char* field;
  int element;
};

constexpr Column kColumns[] = {
    {"slot", false, "slot", -1},
    {"label", false, "label", -1},
    {"kernel", false, "kernel", -1},
    {"n", false, "n", -1},
    {"grid_x", false, "grid", 0},
    {"grid_y", false, "grid", 1},
    {"block_x", false, "block", 0},
    {"block_y", false, "block", 1},
    {"shared_bytes", false, "shared_bytes", -1},
    {"repeat", true, "repeat", -1},
    {"end_to_end_ms_median", false, "end_to_end_ms_median", -1},
    {"end_to_end_ms_min", false, "end_to_end_ms_min", -1},
    {"end_to_end_ms_max", false, "end_to_end_ms_max", -1},
    {"kernel_ms_median", false, "kernel_ms_median", -1},
    {"gops_end_to_end", false, "gops_end_to_end", -1},
    {"gops_kernel", false, "gops_kernel", -1},
    {"verdict", false, "verdict", -1},
    {"end_to_end_ms_samples", false, "end_to_end_ms", -1},
    {"kernel_ms_samples", false, "kernel_ms", -1},
    {"backend", true, "backend", -1},
    {"device", true, "device", -1},
    {"vendor", true, "vendor", -1},
    {"driver_version", true, "driver_version", -1},
    {"compute_units", true, "compute_units", -1},
    {"clock_mhz", true, "clock_mhz", -1},
    {"seed", true, "seed", -1},
    {"version", true, "version", -1},
    {"date", true, "date", -1},
    {"algorithm", false, "algorithm", -1},
    {"region_rows", false, "region", 0},
    {"region_cols", false, "region", 1},
    {"skipped", false, "skipped", -1},
};

// The groups of fields whose members get a column each in the CSV, as GROUP_MEMBER.
bool flattened(bool fromRun, const std::string& field) {
  if (fromRun) return field == "ceilings" || field == "explore";
  return field == "model" || field == "roofline" || field == "resources" || field == "memory" ||
         field == "point";
}

// A column after the first ones: a field of the measurement or the run, or a member of a group.
struct Field {
  bool fromRun;
  std::string field;
  std::string member;  // empty for a field itself
};

const json& valueOf(const Field& f, const json& run, const json& m) {
  const json& v = fieldOf(f.fromRun ? run : m, f.field);
  if (f.member.empty()) return v;
  static const json none;
  return v.is_object() ? fieldOf(v, f.member) : none;
}

// Whether a field has one of the first columns.
bool used(bool fromRun, const std::string& field) {
  for (const Column& c : kColumns) {
    if (c.fromRun == fromRun && field == c.field) return true;
  }
  return false;
}

// The columns after the first ones: every other field of a measurement, then of the run; a
// group's members as its first object among the measurements has them.
std::vector<Field> restOf(const json& run, const json& measurements) {
  std::vector<Field> rest;
  const auto add = [&](bool fromRun, const std::string& field, const json& values) {
    if (used(fromRun, field)) return;
    if (!flattened(fromRun, field)) {
      rest.push_back({fromRun, field, ""});
      return;
    }
    for (const json& v : values) {
      if (!v.is_object()) continue;
      // A list of records (the memory counts' sites) has no cell of its own.
      for (const auto& [member, value] : v.items()) {
        if (!(value.is_array() && !value.empty() && value[0].is_object())) {
          rest.push_back({fromRun, field, member});
        }
      }
      return;
    }
  };
  if (!measurements.empty()) {
    for (const auto& [field, value] : measurements[0].items()) {
      json values = json::array();
      for (const json& m : measurements) values.push_back(fieldOf(m, field));
      add(false, field, values);
    }
  }
  for (const auto& [field, value] : run.items()) add(true, field, json::array({value}));
  return rest;
}

// One measurement's line, without its line break.
std::string lineOf(const json& run, const json& m, const std::vector<Field>& rest) {
  std::string line;
  bool first = true;
  for (const Column& c : kColumns) {
    const json& v = fieldOf(c.fromRun ? run : m, c.field);
    const json& cell = c.element >= 0 && v.is_array() ? v[c.element] : v;
    // A separator before every cell but the first, whether or not the first is empty.
    line += std::string(first ? "" : ",") + csvField(fieldText(cell));
    first = false;
  }
  for (const Field& f : rest) {
    line += ',';
    line += csvField(fieldText(valueOf(f, run, m)));
  }
  return line;
}

}  // namespace

std::string csvDocument(const RunAnalysis& analysis) {
  const json doc = runDocument(analysis);
  const json& run = doc.at("run");
  const json& measurements = doc.at("measurements");
  const std::vector<Field> rest = restOf(run, measurements);
  std::string out;
  for (const Column& c : kColumns) out += std::string(out.empty() ? "" : ",") + c.name;
  for (const Field& f : rest) {
    out += f.fromRun ? ",run_" : ",";
    out += f.field;
    if (!f.member.empty()) out += "_" + f.member;
  }
  out += "\r\n";
  for (const json& m : measurements) out += lineOf(run, m, rest) + "\r\n";
  return out;
}
