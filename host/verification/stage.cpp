#include "host/verification/stage.h"

#include <cstdio>

#include "host/analysis/analysis.h"
#include "host/verification/verification.h"

bool VerificationStage::afterMeasuring(BenchmarkRecord* record) {
  const Verification v = verifyResults(n_, record);
  facts_->verifiedAgainst = v.against;
  wrong_ = v.wrong;
  return true;
}

void VerificationStage::analyse(const RunAnalysis& analysis) { record_ = analysis.record; }

// One line per verified GPU algorithm: its label and "ok" or the first wrong element.
void VerificationStage::printResults() const {
  for (const Measurement& m : record_->measurements) {
    if (m.verdict) std::printf("%s: %s\n", m.shownLabel().c_str(), verdictText(*m.verdict).c_str());
  }
  std::fflush(stdout);
}
