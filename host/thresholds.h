// The thresholds by which a run judges its own figures, each in one place. The data files carry
// them in their run object ("thresholds"), so that a reader of the files judges by the run's own
// figure instead of a copy.
#ifndef MATMUL_HOST_THRESHOLDS_H
#define MATMUL_HOST_THRESHOLDS_H

// The largest spread (slowest sample over the fastest, or the fastest probe launch over the
// slowest) that passes without a word: beyond it a measurement or a ceiling is noisy.
constexpr double kNoisySpread = 1.10;

#endif
