"""The report package's reading and statistics, called directly: hand-worked p-values, ranks and
intervals, every verdict on both sides of its boundaries, and the exact test's false alarms and
the interval's coverage counted over every ordering of small samples."""
import itertools
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from matmul_report import reader, stats  # noqa: E402
from support import FAKE_PROGRAM as FAKE, set_samples  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report_fixtures")


def orderings(n, m):
    """Every arrangement of n BASE and m NEW samples among the ranks 1 .. n + m."""
    ranks = range(1, n + m + 1)
    for chosen in itertools.combinations(ranks, n):
        base = set(chosen)
        yield [float(r) for r in chosen], [float(r) for r in ranks if r not in base]


class Statistics(unittest.TestCase):
    def test_exact_u_distribution_by_hand(self):
        # 2 against 2: the six orderings give U = 0, 1, 2, 2, 3, 4.
        self.assertEqual(stats.u_distribution(2, 2), [1 / 6, 1 / 6, 2 / 6, 1 / 6, 1 / 6])
        self.assertAlmostEqual(sum(stats.u_distribution(5, 7)), 1.0)
        self.assertEqual(stats.u_distribution(1, 3), [0.25] * 4)

    def test_p_of_a_known_case(self):
        # 5 against 5 apart: the two extreme orderings of 252, two-sided.
        self.assertAlmostEqual(stats.p_value([1, 2, 3, 4, 5], [6, 7, 8, 9, 10]), 2 / 252)
        # One swap at the boundary: U = 1 or 24, 4 orderings of 252.
        self.assertAlmostEqual(stats.p_value([1, 2, 3, 4, 6], [5, 7, 8, 9, 10]), 4 / 252)
        self.assertEqual(stats.least_p(3, 3), 0.1)
        self.assertEqual(stats.least_p(2, 2), 1 / 3)

    def test_interval_ranks_by_hand(self):
        # 2 P(U <= C - 1) <= 0.05: 4 v 4 has P(U = 0) = 1/70, P(U <= 1) = 2/70; 5 v 5 has
        # P(U <= 2) = 4/252 and P(U <= 3) = 7/252; 3 v 3 has P(U = 0) = 1/20, too large.
        self.assertEqual(stats.interval_rank(3, 3), 0)
        self.assertEqual(stats.interval_rank(4, 4), 1)
        self.assertEqual(stats.interval_rank(5, 5), 3)
        self.assertIsNone(stats.ratio_interval([1, 2, 3], [1, 2, 3]))
        # 4 v 4, C = 1: the smallest and the largest ratio of a NEW to a BASE sample.
        lo, hi = stats.ratio_interval([1, 2, 4, 8], [2, 3, 5, 16])
        self.assertAlmostEqual(lo, 2 / 8)
        self.assertAlmostEqual(hi, 16 / 1)

    def share_of_orderings(self, holds):
        """For each size from 3 to 8 against 3 to 8, the share of every ordering for which
        holds(BASE samples, NEW samples) is true."""
        for n in range(3, 9):
            for m in range(3, 9):
                counted = list(orderings(n, m))
                self.assertEqual(len(counted), math.comb(n + m, n))
                yield n, m, sum(bool(holds(xs, ys)) for xs, ys in counted) / len(counted)

    def test_the_exact_test_never_alarms_more_than_it_names(self):
        # Without ties the test sees an ordering only through its U: each U's verdict is asked
        # once.
        verdicts = {}

        def alarm(xs, ys):
            u = sum(y > x for x in xs for y in ys)
            if (len(xs), len(ys), u) not in verdicts:
                p, _ = stats.significance(xs, ys)
                verdicts[(len(xs), len(ys), u)] = p is not None and p < stats.ALPHA
            return verdicts[(len(xs), len(ys), u)]

        for n, m, share in self.share_of_orderings(alarm):
            with self.subTest(n=n, m=m):
                self.assertLessEqual(share, stats.ALPHA)

    def test_the_interval_covers_what_it_names(self):
        def covers(xs, ys):
            interval = stats.ratio_interval(xs, ys)
            # Without an interval nothing is claimed; the verdict says inconclusive.
            return interval is None or interval[0] <= 1 <= interval[1]

        for n, m, share in self.share_of_orderings(covers):
            with self.subTest(n=n, m=m):
                self.assertGreaterEqual(share, 0.95)

    def test_each_verdict_and_its_boundaries(self):
        base = [10.0, 10.1, 10.2, 10.3, 10.4]
        scaled = lambda f: [x * f for x in base]  # noqa: E731
        busy_base = [8.5, 9.0, 10.0, 11.5, 12.75]  # 1.5x from its fastest to its slowest
        cases = [
            # slower and faster: apart, beyond the threshold and the noise.
            (base, scaled(1.2), 5, "", "slower"),
            (base, scaled(0.8), 5, "", "faster"),
            # The same change, below and above a threshold either side of it.
            (base, scaled(1.06), 5, "", "slower"),
            (base, scaled(1.06), 7, "", "inconclusive"),
            # Apart but within the noise of either side: not told apart from it.
            ([1.0, 10.0, 10.5, 11.0, 11.5], [12.0, 12.5, 13.0, 13.5, 14.0], 5, "", "inconclusive"),
            # A busy machine raises the bar to its allowance (20 %): a change below it is
            # inconclusive, one beyond it with its samples apart is called.
            (base, scaled(1.15), 5, "BASE", "inconclusive"),
            (base, scaled(0.85), 5, "NEW", "inconclusive"),
            (base, scaled(2.0), 5, "BASE and NEW", "slower"),
            (base, scaled(0.5), 5, "NEW", "faster"),
            # A busy run whose own samples the load spread 1.5x: a move within that spread is
            # not told apart from the load (a real pair of PoCL runs moved 0.72x so), one past
            # it is called.
            (busy_base, [7.1, 7.15, 7.2, 7.25, 7.3], 5, "BASE", "inconclusive"),
            (busy_base, [4.0, 4.05, 4.1, 4.15, 4.2], 5, "BASE", "faster"),
            ([7.1, 7.15, 7.2, 7.25, 7.3], busy_base, 5, "NEW", "inconclusive"),
            # The same samples: no change, whose interval lies within the threshold.
            (base, list(base), 5, "", "no change"),
            # 3 v 3 can show no p below 0.10.
            (base[:3], scaled(2)[:3], 5, "", "inconclusive"),
        ]
        for xs, ys, threshold, busy, expected in cases:
            with self.subTest(ys=ys, threshold=threshold, busy=busy):
                verdict, reason, _, _ = stats.verdict_of(xs, ys, threshold, busy)
                self.assertEqual(verdict, expected, reason)
        _, reason, test, _ = stats.verdict_of(base[:3], scaled(2)[:3], 5)
        self.assertEqual(reason, "3 vs 3 samples can show at best p = 0.10; "
                                 "take --repeat=5 or more")
        self.assertEqual(test, "-")
        # The verdict says which allowance it used.
        verdict, reason, _, _ = stats.verdict_of(base, scaled(2.0), 5, "BASE and NEW")
        self.assertEqual((verdict, reason),
                         ("slower", "allowance 20 % (the BASE and NEW runs were busy)"))

    def test_a_common_drift_is_the_machines_and_each_kernel_is_judged_against_it(self):
        base = [10.0, 10.1, 10.2, 10.3, 10.4, 10.5]
        # Every kernel 1.15x slower: the machine moved, no kernel did.
        self.assertAlmostEqual(stats.common_drift([1.15, 1.16, 1.14, 1.15, 1.15], 5), 1.15)
        verdict, reason, _, ratio = stats.verdict_of(base, [x * 1.15 for x in base], 5, "NEW",
                                                     drift=1.15)
        self.assertIn(verdict, ("no change", "inconclusive"))
        self.assertIn("against a common drift of 1.150x", reason)
        self.assertAlmostEqual(ratio, 1.15)
        # One kernel 2x beside the drift is still slower, and the others' move stays drift.
        self.assertAlmostEqual(stats.common_drift([1.15, 1.16, 1.14, 2.3, 1.15], 5), 1.15)
        self.assertEqual(stats.verdict_of(base, [x * 2.3 for x in base], 5, "NEW",
                                          drift=1.15)[0], "slower")
        # As recorded here under a load that left the first run: two kernels 0.647x, one that
        # did not move (0.974x). Beside the drift it looks 1.5x slower, but it is no slower
        # than it was: the drift may keep a verdict back, never make one.
        drift = stats.common_drift([0.974, 0.646, 0.647], 5, stats.BUSY_ALLOWANCE)
        self.assertAlmostEqual(drift, 0.647)
        verdict, reason, _, _ = stats.verdict_of(base, [x * 0.974 for x in base], 5,
                                                 "BASE and NEW", drift)
        self.assertNotIn(verdict, ("slower", "faster"), reason)
        # Kernels that did not move together: no drift.
        self.assertIsNone(stats.common_drift([1.0, 1.3, 0.8, 1.2], 5))
        self.assertIsNone(stats.common_drift([1.15, 1.15], 5))  # too few to say

    def test_a_change_said_against_the_drift_says_so(self):
        # The ratio column is the raw one (1.155x); the change the advice names is the one
        # judged, against the drift: it must say which, not stand beside the other unexplained.
        base = [10.0, 10.01, 10.02, 10.03, 10.04, 10.05]
        ys = [x * 1.1 * 1.05 for x in base]
        verdict, reason, _, ratio = stats.verdict_of(base, ys, 5, "NEW", drift=1.05)
        self.assertEqual(verdict, "inconclusive", reason)
        self.assertAlmostEqual(ratio, 1.155, places=3)
        self.assertTrue(reason.startswith("a change of 1.100x once the runs' common drift is "
                                          "taken out (95 % of that ratio"), reason)
        verdict, reason, _, _ = stats.verdict_of(base, [x * 1.1 for x in base], 5, "NEW")
        self.assertTrue(reason.startswith("a change of 1.100x (95 % of that ratio"), reason)

    def test_one_build_twice_with_the_load_in_the_first_only_is_never_slower_or_faster(self):
        # As recorded here: the same build, the first run under a load that slowed each kernel
        # by another amount (its medians 36.5, 19.5 and 19.8 ms, then 18.2, 12.4 and 14.4), both
        # runs warned busy. The common move is the machine's, and its size is the allowance.
        pairs = [(36.528, 18.202), (19.491, 12.402), (19.772, 14.449)]
        drift = stats.common_drift([b / a for a, b in pairs], 5, stats.BUSY_ALLOWANCE)
        self.assertIsNotNone(drift)
        for a, b in pairs:
            xs = [a * (1 + 0.02 * k) for k in range(-2, 3)]
            ys = [b * (1 + 0.02 * k) for k in range(-2, 3)]
            verdict, reason, _, _ = stats.verdict_of(xs, ys, 5, "BASE and NEW", drift)
            self.assertNotIn(verdict, ("slower", "faster"), reason)

    def test_the_advice_never_asks_for_the_samples_a_run_has(self):
        for n in (5, 9, 12):
            xs = [10.0 + (i % 3) for i in range(n)]
            ys = [10.5 + (i % 4) for i in range(n)]
            verdict, reason, _, _ = stats.verdict_of(xs, ys, 5)
            with self.subTest(n=n):
                self.assertEqual(verdict, "inconclusive", reason)
                asked = [int(k) for k in re.findall(r"--repeat=(\d+)", reason)]
                self.assertTrue(asked and all(k > n for k in asked), reason)

    def test_no_change_needs_the_whole_interval_inside_the_threshold(self):
        xs = [10.0, 10.2, 10.4, 10.6, 10.8, 11.0]
        ys = [10.5, 10.1, 10.9, 10.3, 10.7, 11.1]
        lo, hi = stats.ratio_interval(xs, ys)
        edge = 100 * max(1 - lo, hi - 1)  # the interval's farthest end from 1, in percent
        self.assertEqual(stats.verdict_of(xs, ys, edge + 0.01)[0], "no change")
        verdict, reason, _, _ = stats.verdict_of(xs, ys, edge - 0.01)
        self.assertEqual(verdict, "inconclusive")

    def test_a_change_the_samples_do_not_show_apart_stays_inconclusive(self):
        # 30 % slower by the medians: beyond the 5 % threshold and above either side's CV (13 %
        # and 11 %), but the samples overlap (U test p = 0.093): no verdict.
        xs, ys = [1, 1, 1, 1, 1.3], [1.3, 1.3, 1.3, 1.3, 1.0]
        self.assertGreater(100 * (1.3 - 1), max(stats.cv_percent(xs), stats.cv_percent(ys)))
        verdict, _, test, ratio = stats.verdict_of(xs, ys, 5)
        self.assertEqual((verdict, test), ("inconclusive", "U test p = 0.093"))
        self.assertAlmostEqual(ratio, 1.3)

    def test_the_test_column_gives_the_exact_p(self):
        # Apart, beyond the threshold and the noise: 2 of 252 orderings are as extreme.
        verdict, _, test, ratio = stats.verdict_of([1.0, 1.01, 1.02, 1.03, 1.04],
                                                   [1.2, 1.21, 1.22, 1.23, 1.24], 5)
        self.assertEqual((verdict, test), ("slower", "U test p = 0.00794"))
        self.assertAlmostEqual(ratio, 1.22 / 1.02)

    def test_cv_percent_is_the_relative_deviation(self):
        self.assertEqual(stats.cv_percent([5.0]), 0.0)
        self.assertAlmostEqual(stats.cv_percent([9.0, 10.0, 11.0]), 10.0)


class Reading(unittest.TestCase):
    def test_fixtures_are_read_or_refused_with_their_reason(self):
        doc = reader.load(os.path.join(FIXTURES, "run-480.json"))
        self.assertEqual(doc["run"]["n"], 480)
        self.assertEqual([reader.key(m) for m in reader.measured(doc)], [33, "cpu"])
        self.assertTrue(reader.busy_machine(doc))
        with tempfile.TemporaryDirectory() as d:
            cases = {
                "empty.json": ("", "is empty, not matmul-bench JSON"),
                "text.json": ("not json", "is not matmul-bench JSON:"),
                "other.json": (json.dumps({"run": {"program": "x"}, "measurements": []}),
                               "no run of program matmul-bench"),
                "old.json": (json.dumps({"run": {"program": "matmul-bench", "schema_version": 1},
                                         "measurements": []}), "has schema version 1"),
            }
            for name, (text, message) in cases.items():
                path = os.path.join(d, name)
                with open(path, "w") as f:
                    f.write(text)
                with self.subTest(name=name), self.assertRaises(reader.NotARun) as e:
                    reader.load(path)
                self.assertIn(message, str(e.exception))

    def test_the_shown_rate_is_the_documents_own(self):
        doc = reader.load(os.path.join(FIXTURES, "run-480.json"))
        gpu = reader.measured(doc)[0]
        self.assertEqual(reader.shown_rate(doc, gpu)[0], gpu["gops_kernel"])

    def doctored(self, d, edit):
        """The fixture with edit applied, written to d, and loaded."""
        with open(os.path.join(FIXTURES, "run-480.json")) as f:
            doc = json.load(f)
        edit(doc)
        path = os.path.join(d, "doctored.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        return reader.load(path), doc

    def test_the_rates_and_the_threshold_are_the_documents_own_never_recomputed(self):
        def edit(doc):
            gpu = doc["measurements"][0]
            # Figures no recomputation from the times gives: the report must show these.
            gpu["gops_kernel"], gpu["gops_kernel_min"], gpu["gops_kernel_max"] = 7.0, 5.0, 9.0
            gpu["kernel_ms"] = [10.0, 14.0]  # a spread of 1.4
            gpu["kernel_ms_median"] = 12.0
            gpu["end_to_end_ms"] = [12.0, 12.5]
            gpu["end_to_end_ms_median"] = 12.25
            doc["run"]["warnings"] = []
            doc["run"]["thresholds"] = {"noisy_spread": 1.5}
        with tempfile.TemporaryDirectory() as d:
            doc, written = self.doctored(d, edit)
            gpu = reader.measured(doc)[0]
            self.assertEqual(reader.rate_of(doc, gpu, "kernel"), (7.0, 5.0, 9.0))
            # Within the run's own noisy spread (1.5), though past 1.10: not noisy.
            self.assertEqual(reader.noisy_measurements(doc), [])
            written["run"]["thresholds"]["noisy_spread"] = 1.3
            doc = reader.RunDocument(written, "doctored.json")
            self.assertEqual([reader.key(m) for m in reader.noisy_measurements(doc)], [33])

    def test_figures_outside_their_own_samples_are_refused_in_one_line(self):
        cases = {
            "a median above every sample": ({"kernel_ms_median": 1e6},
                                            "kernel_ms_median 1e+06 lies outside its samples"),
            "a rate beyond its samples' rates": (
                {"gops_kernel": 1e9, "gops_kernel_min": 1.0, "gops_kernel_max": 2.0},
                "gops_kernel 1e+09 lies outside its samples' rates"),
            # The schema's: the field named by its place.
            "a sample that is no time": (
                {"kernel_ms": [1.0, -2.0, 1.0]},
                "measurements[0] (algoritam 33 (podjela 3*3)).kernel_ms[1]: expected a positive "
                "number, found -2.0"),
        }
        for what, (fields, message) in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                with self.assertRaises(reader.NotARun) as e:
                    self.doctored(d, lambda doc: doc["measurements"][0].update(fields))
                said = str(e.exception)
                self.assertNotIn("\n", said)
                if message.startswith("measurements["):
                    self.assertTrue(said.endswith("doctored.json: " + message), said)
                    continue
                self.assertIn("doctored.json: algoritam 33 (podjela 3*3): " + message, said)
                self.assertIn("the file was edited or is corrupt", said)

    def test_the_noisy_badge_counts_measured_ones_only(self):
        # A run at 96 where 15's region does not divide N: skipped, no samples; 11 noisy.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "run.json")
            p = subprocess.run([FAKE, "--size=96", "--only=11,15", "--repeat=3", "--no-open",
                                f"--json={path}"], cwd=d, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(path) as f:
                doc = json.load(f)
            eleven = next(m for m in doc["measurements"] if m["algorithm"] == 11)
            set_samples(doc, eleven, "end_to_end_ms", [1.0, 1.5, 1.1])
            doc["run"]["warnings"] = []
            with open(path, "w") as f:
                json.dump(doc, f)
            loaded = reader.load(path)
        self.assertEqual(sum(1 for m in loaded["measurements"] if m["skipped"]), 1)
        self.assertIn("1 of 1 noisy", reader.badges(loaded))

    def test_loading_changes_nothing_of_the_document(self):
        def edit(doc):
            doc["measurements"][0]["cache"] = "cold"
        with tempfile.TemporaryDirectory() as d:
            doc, written = self.doctored(d, edit)
            self.assertEqual(dict(doc), written)
            self.assertEqual(doc.path, os.path.join(d, "doctored.json"))
            cold = reader.measured(doc)[0]
            self.assertEqual(reader.label_of(cold), written["measurements"][0]["label"] + " [cold]")


if __name__ == "__main__":
    unittest.main()
