/*
 * Settles on one set of expected values for the whole record, gives each measured GPU result still
 * without a verdict a comparison with it, and folds old and new verdicts into one flag.
 */
#include "host/verification/verification.h"

Verification verifyResults(int N, BenchmarkRecord* record) {
  Verification v;
  const std::vector<int>* expected = &record->reference;
  v.against = "reference product";
  // Of several host measurements, the last supplies the expected values.
  for (const Measurement& m : record->measurements) {
    if (m.onGpu()) continue;
    expected = &m.result;
    v.against = "host product";
  }
  for (Measurement& m : record->measurements) {
    if (!m.onGpu() || !m.measured()) continue;
    // A point checked before it was timed keeps that verdict.
    if (!m.verdict) m.verdict = compareResults(m.result, *expected, N);
    v.wrong = v.wrong || !m.verdict->ok();
  }
  return v;
}
