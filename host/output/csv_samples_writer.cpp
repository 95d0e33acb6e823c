// The long CSV: one row per sample, as pandas, R and spreadsheets load a tidy table. Each value
// is the JSON document's, so that both files say the same.
#include <string>

#include "host/output/csv_text.h"
#include "host/output/document.h"
#include "host/output/formats.h"

namespace {

// The element i of a measurement's array field, or null past its end.
json elementOf(const json& m, const char* field, std::size_t i) {
  const auto it = m.find(field);
  if (it == m.end() || !it->is_array() || i >= it->size()) return nullptr;
  return (*it)[i];
}

// The run's columns, then one per --label tag (label_KEY), then the measurement's: the
// algorithm's page label named apart from the run's labels.
constexpr const char* kRunHeader = "run_date,run_host,run_revision";
constexpr const char* kHeader =
    "algorithm_label,kernel,algorithm,n,sample,end_to_end_ms,kernel_ms,clock_mhz,cpu_ms";

}  // namespace

std::string csvSamplesDocument(const RunAnalysis& analysis) {
  const json doc = runDocument(analysis);
  const json& run = doc.at("run");
  std::string out = kRunHeader;
  std::string runFields = csvField(fieldText(run.at("date")));
  for (const char* field : {"host_name", "revision"}) {
    runFields += ',';
    runFields += csvField(fieldText(run.at(field)));
  }
  for (const auto& [key, value] : analysis.facts->labels) {
    out += ',' + csvField("label_" + key);
    runFields += ',' + csvField(value);
  }
  out += std::string(",") + kHeader + "\r\n";
  for (const json& m : doc.at("measurements")) {
    const std::size_t samples = m.at("end_to_end_ms").size();
    for (std::size_t i = 0; i < samples; ++i) {
      out += runFields;
      for (const json& v : {m.at("label"), m.at("kernel"), m.at("algorithm"), m.at("n")}) {
        out += ',';
        out += csvField(fieldText(v));
      }
      out += ',';
      out += std::to_string(i);
      for (const char* field : {"end_to_end_ms", "kernel_ms", "sample_clock_mhz", "cpu_ms"}) {
        out += ',';
        out += csvField(fieldText(elementOf(m, field, i)));
      }
      out += "\r\n";
    }
  }
  return out;
}
