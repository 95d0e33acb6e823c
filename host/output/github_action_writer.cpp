// github-action-benchmark's custom formats: a list of {name, unit, value, range, extra}, one
// entry per measurement and kind of time. customSmallerIsBetter carries the median time,
// customBiggerIsBetter the median rate; the range is half the spread between the extremes.
#include <cstdio>

#include "host/output/document.h"
#include "host/output/formats.h"

namespace {

std::string plusMinus(double halfSpread) {
  char text[40];
  std::snprintf(text, sizeof text, "\u00b1 %.6g", halfSpread);
  return text;
}

std::string customDocument(const RunAnalysis& analysis, bool rates) {
  const RunFacts& facts = *analysis.facts;
  json out = json::array();
  for (const MeasurementFigures& m : analysis.measurements) {
    if (!m.measurement->measured()) continue;
    for (const TimeKind& kind : kTimeKinds) {
      const TimeFigures& t = m.*kind.time;
      if (!t.taken) continue;
      const Summary& f = rates ? t.sampleGops : t.ms;
      std::string list;
      for (const float s : *t.samples) {
        if (!list.empty()) list += ' ';
        list += json(s).dump();
      }
      out.push_back({{"name", m.name + "/" + kind.suffix},
                     {"unit", rates ? "GOP/s" : "ms"},
                     {"value", f.median},
                     {"range", plusMinus((f.max - f.min) / 2)},
                     {"extra", "N = " + std::to_string(facts.n) + "\ndevice: " + facts.device.name +
                                   "\nsamples (ms): " + list}});
    }
  }
  return out.dump(2) + "\n";
}

}  // namespace

std::string githubSmallerDocument(const RunAnalysis& analysis) {
  return customDocument(analysis, false);
}

std::string githubBiggerDocument(const RunAnalysis& analysis) {
  return customDocument(analysis, true);
}
