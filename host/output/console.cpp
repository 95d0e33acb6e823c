#include "host/output/console.h"

#include <cstdio>
#include <optional>

#include "host/analysis/roofline.h"
#include "host/analysis/statistics.h"

const char* verdictWord(const Measurement& m) {
  if (!m.verdict) return nullptr;
  return m.verdict->ok() ? "ok" : "wrong";
}

void printVerdicts(const BenchmarkRecord& record) {
  for (const Measurement& m : record.measurements) {
    if (m.verdict) std::printf("%s: %s\n", m.pageLabel(), verdictText(*m.verdict).c_str());
  }
  std::fflush(stdout);
}

void printCeilings(const Ceilings& c) {
  std::printf("ceilings (best of %d kernel-only launches of each probe):\n", c.repeats);
  std::printf("  %-22s %12.3f GOP/s", "integer multiply-add", c.integer.best);
  if (c.theoreticalIntegerGops > 0) {
    std::printf("   (the data sheet's %.1f GOP/s: %.1f%%)", c.theoreticalIntegerGops,
                100 * c.integer.best / c.theoreticalIntegerGops);
  }
  if (c.theoreticalAtClockGops > 0) {
    std::printf(
        "\n  %-22s %12s         (at the measured %.0f MHz, the data sheet's %.1f GOP/s: "
        "%.1f%%)",
        "", "", c.integerClockMhz, c.theoreticalAtClockGops,
        100 * c.integer.best / c.theoreticalAtClockGops);
  }
  std::printf("\n  %-22s %12.3f GB/s    (a[i] = b[i] + q c[i] over 3 x %.0f MiB)\n",
              "global memory", c.global.best, c.global.bufferBytes / 3 / (1 << 20));
  std::printf("  %-22s %12.3f GB/s\n", "shared memory", c.shared.best);
  std::fflush(stdout);
}

void printDetails(const RunFacts& facts, const BenchmarkRecord& record) {
  // Medians; the spread is the slowest end-to-end sample over the fastest, n the samples. Means,
  // deviations and every sample are in the data files.
  std::printf(facts.ceilings ? "%-36s %11s %11s %9s %9s %6s %3s %-7s"
                             : "%-36s %11s %11s %9s %9s %6s %3s %s",
              "algorithm", "end-to-end", "kernel", "GOP/s e2e", "GOP/s krn", "spread", "n",
              "verdict");
  if (facts.ceilings) {
    std::printf(" %7s %8s %10s %9s", "% int", "bound", "% roofline", "occupancy");
  }
  // Why sampling stopped, when anything but the count asked for stopped it.
  bool stops = false;
  for (const Measurement& m : record.measurements) {
    stops = stops || (m.measured() && m.stopReason != "samples");
  }
  bool clocks = false;
  for (const Measurement& m : record.measurements) clocks = clocks || !m.samples.clockMhz.empty();
  if (clocks) std::printf(" %6s", "MHz");
  if (stops) std::printf(" stopped");
  std::printf("\n");
  for (const Measurement& m : record.measurements) {
    if (!m.measured()) {
      std::printf("%-36s skipped: %s\n", m.pageLabel(), m.skipped.c_str());
      continue;
    }
    const Summary e2e = summarise(m.samples.endToEnd);
    const Summary krn = summarise(m.samples.kernel);
    char e2eMs[32], kernelMs[32] = "-", kernelGops[32] = "-", spread[32] = "-";
    std::snprintf(e2eMs, sizeof e2eMs, "%.3f ms", e2e.median);
    if (!m.samples.kernel.empty()) {
      std::snprintf(kernelMs, sizeof kernelMs, "%.3f ms", krn.median);
      std::snprintf(kernelGops, sizeof kernelGops, "%.3f", gops(facts.n, krn.median));
    }
    if (m.samples.endToEnd.size() > 1 && e2e.spread > 0) {
      std::snprintf(spread, sizeof spread, "%.2fx", e2e.spread);
    }
    const char* verdict = verdictWord(m);
    std::printf(facts.ceilings ? "%-36s %11s %11s %9.3f %9s %6s %3zu %-7s"
                               : "%-36s %11s %11s %9.3f %9s %6s %3zu %s",
                m.pageLabel(), e2eMs, kernelMs, gops(facts.n, e2e.median), kernelGops, spread,
                m.samples.endToEnd.size(), verdict ? verdict : "-");
    if (const std::optional<Standing> s = standingOf(facts.ceilings, facts.n, m);
        s && s->kernelGops) {
      char occupancy[16] = "-";
      if (m.resources && m.resources->occupancy >= 0) {
        std::snprintf(occupancy, sizeof occupancy, "%.0f%%", 100 * m.resources->occupancy);
      }
      std::printf(" %6.1f%% %8s %9.1f%% %9s", 100 * *s->kernelGops / s->roofline.integerGops,
                  s->roofline.binding, 100 * *s->kernelGops / s->roofline.attainableGops,
                  occupancy);
    }
    if (clocks) {
      // The median clock the samples ran at.
      const std::vector<float> clock = known(m.samples.clockMhz);
      if (clock.empty()) {
        std::printf(" %6s", "-");
      } else {
        std::printf(" %6.0f", double(median(clock)));
      }
    }
    if (stops) std::printf(" %s", m.stopReason.c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
}
