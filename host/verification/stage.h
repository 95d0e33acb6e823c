// --verify as a stage: after the measurement, every result against the host product (or the
// reference product); a verdict line per verified measurement after the summary.
#ifndef MATMUL_HOST_VERIFICATION_STAGE_H
#define MATMUL_HOST_VERIFICATION_STAGE_H

#include "host/run_facts.h"
#include "host/stage.h"

class VerificationStage : public Stage {
 public:
  VerificationStage(int n, RunFacts* facts) : n_(n), facts_(facts) {}

  bool afterMeasuring(BenchmarkRecord* record) override;
  bool foundWrong() const override { return wrong_; }
  void analyse(const RunAnalysis& analysis) override;
  void printResults() const override;

 private:
  int n_;
  RunFacts* facts_;
  bool wrong_ = false;
  const BenchmarkRecord* record_ = nullptr;
};

#endif
