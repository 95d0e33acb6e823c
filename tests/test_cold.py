"""--cold on the recording fake: the cache flush launched before each GPU sample's launch and
never inside a timed interval, its buffers allocated once at twice the cache the device reports
(capped, with a warning, where the figure cannot be right), and every output saying the samples
were cold."""
import html
import json
import os
import re
import unittest

from support import FAKE_PROGRAM, SOURCE, run, scratch

PYTHON = "/usr/bin/python3"  # Debian's, which sees python3-matplotlib and python3-scipy

FLUSH = "mmProbeTriad"


def fake(directory, *args, cache=6 << 20):
    env = {"MATMUL_FAKE_LOG": os.path.join(directory, "calls.log"),
           "MATMUL_FAKE_CACHE_BYTES": str(cache)}
    p = run([FAKE_PROGRAM, "--no-open", "--seed=7", *args], cwd=directory, env=env)
    with open(os.path.join(directory, "calls.log")) as f:
        return p, f.read().splitlines()


class Flush(unittest.TestCase):
    def test_each_gpu_sample_is_flushed_outside_its_intervals(self):
        with scratch() as d:
            p, calls = fake(d, "--cold", "--size=96", "--only=11,22,cpu", "--repeat=3",
                            "--warmup=1",
                            "--json=run.json", "--gbench=gb.json")
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "run.json")) as f:
                doc = json.load(f)
            with open(os.path.join(d, "gb.json")) as f:
                gbench = json.load(f)
        # The buffers: three, allocated once before anything else, twice the cache at least.
        mallocs = [int(c.split()[1]) for c in calls if c.startswith("malloc ")]
        self.assertGreaterEqual(sum(mallocs[:3]), 2 * (6 << 20))
        flush_buffers = calls[[i for i, c in enumerate(calls) if c.startswith("launch ")][0]]
        buffers = flush_buffers.split(" args ")[1].split()[:3]
        self.assertEqual(sum(1 for c in calls if c.startswith("free ") and c.split()[1] in
                             buffers), 3)  # released once, at the end
        running, flushes, launches, flushed = set(), 0, 0, 0
        previous = None
        for c in calls:
            words = c.split()
            if words[0] == "cutStartTimer":
                running.add(words[1])
            elif words[0] == "cutStopTimer":
                running.discard(words[1])
            elif words[0] == "launch" and words[1] == FLUSH:
                if sorted(words[words.index("args") + 1:][:3]) == sorted(buffers):
                    flushes += 1
                    if launches or flushes > 3:  # after the three writes that open them
                        self.assertEqual(running, set(), c)
            elif words[0] == "launch":
                launches += 1
                self.assertEqual(len(running), 1, c)  # inside its own interval, as always
                flushed += previous == "flush"
            if words[0] == "launch":
                previous = ("flush" if words[1] == FLUSH and flushes > 3 else
                            "open" if words[1] == FLUSH else "product")
        # Three writes to open them, then one flush per timed GPU sample (2 x 3), none for the
        # warm-ups or the host product; each followed by a reset of persisting lines.
        self.assertEqual(flushes, 3 + 6)
        self.assertEqual(calls.count("resetPersistingCache"), 6)
        self.assertEqual(launches, 2 * (3 + 1))
        self.assertEqual(flushed, 6)  # every timed sample's launch right after a flush
        flush = doc["run"]["cache_flush"]
        self.assertEqual(flush["flushes"], 6)
        self.assertEqual(len(flush["ms"]), 6)
        self.assertEqual(flush["bytes"], sum(mallocs[:3]))
        self.assertEqual(flush["reported_cache_bytes"], 6 << 20)
        self.assertIsNone(flush["note"])
        self.assertEqual([m["cache"] for m in doc["measurements"]], ["cold", "cold", None])
        names = {b["run_name"] for b in gbench["benchmarks"]}
        self.assertIn("matmul/GPU11/96/cold/kernel", names)
        self.assertTrue(any(n.startswith("matmul/CPU/96/") and "cold" not in n for n in names))

    def test_a_cache_that_cannot_be_right_is_capped_and_said(self):
        for cache, mib in [(0, 8), (64 << 30, 512)]:
            with self.subTest(cache=cache), scratch() as d:
                p, calls = fake(d, "--cold", "--size=96", "--only=11", "--json=run.json",
                                cache=cache)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(d, "run.json")) as f:
                    doc = json.load(f)
                flush = doc["run"]["cache_flush"]
                # One figure in one unit, as the details say it too.
                self.assertIn(f"matmul-bench: warning: --cold: the device reports "
                              f"{cache / 2**20:.1f} MiB of last-level cache, which cannot be "
                              f"right; the flush takes {flush['bytes'] / 2**20:.1f} MiB over "
                              "three buffers", p.stderr)
                self.assertGreaterEqual(flush["bytes"], min(mib << 20, (256 << 20) // 4))
                self.assertIn("cannot be right", flush["note"])
                self.assertTrue(any("--cold" in w for w in doc["run"]["warnings"]))

    def test_without_the_option_no_flush_and_no_field(self):
        with scratch() as d:
            p, calls = fake(d, "--size=96", "--only=11", "--json=run.json")
            with open(os.path.join(d, "run.json")) as f:
                doc = json.load(f)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(any(c.startswith(f"launch {FLUSH}") for c in calls))
        self.assertNotIn("cache_flush", doc["run"])
        self.assertNotIn("cache", doc["measurements"][0])

    def test_a_failed_flush_ends_the_run_with_the_checks_message(self):
        with scratch() as d:
            p, calls = fake(d, "--cold", "--size=96", "--only=11", "--repeat=2")
            reset = calls.index("resetPersistingCache") + 1  # the call number that fails
        with scratch() as d:
            env = {"MATMUL_FAKE_LOG": os.path.join(d, "calls.log"),
                   "MATMUL_FAKE_CACHE_BYTES": str(6 << 20), "MATMUL_FAKE_FAIL_AT": str(reset)}
            p = run([FAKE_PROGRAM, "--no-open", "--seed=7", "--size=96", "--only=11",
                     "--repeat=2", "--cold"], cwd=d, env=env)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr, re.compile(r"cache_flush\.cpp", re.M))


def cold_of(m):
    return m["cache"] == "cold"


class Both(unittest.TestCase):
    """--cache=both: every GPU measurement hot, then again cold, in the same run."""

    def test_each_gpu_measurement_is_taken_hot_and_then_cold(self):
        for schedule in ([], ["--interleave"]):
            with self.subTest(schedule=schedule), scratch() as d:
                p, calls = fake(d, "--cache=both", "--size=96", "--only=11,22,cpu",
                                "--repeat=3", "--details", "--json=run.json", "--gbench=gb.json",
                                "--csv=run.csv", *schedule)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(d, "run.json")) as f:
                    doc = json.load(f)
                with open(os.path.join(d, "gb.json")) as f:
                    gbench = json.load(f)
                with open(os.path.join(d, "run.csv")) as f:
                    csv = f.read().splitlines()
                with open(os.path.join(d, "izlaz.html")) as f:
                    page = f.read()
                ms = doc["measurements"]
                self.assertEqual([(m["kernel"], m["cache"]) for m in ms],
                                 [("mnozenjeMatrica11", "hot"), ("mnozenjeMatrica11", "cold"),
                                  ("mnozenjeMatrica2_2", "hot"), ("mnozenjeMatrica2_2", "cold"),
                                  ("host product", None)])
                for m in ms:
                    self.assertEqual(len(m["end_to_end_ms"]), 3)
                # Each sample's launch right after a flush exactly when it is a cold one.
                order = [c.split()[1] for c in calls if c.startswith("launch ")]
                self.assertEqual(order[:3], [FLUSH] * 3)  # the writes that open the buffers
                order = order[3:]
                after = [order[i - 1] == FLUSH for i, k in enumerate(order) if k != FLUSH]
                self.assertEqual(len(after), 12)  # 2 kernels x 3 samples, hot and cold
                self.assertEqual(sum(after), 6)  # 2 kernels x 3 cold samples
                self.assertEqual(doc["run"]["cache_flush"]["flushes"], 6)
                if schedule:
                    rounds = doc["run"]["interleave_rounds"]
                    self.assertEqual([sorted(r) for r in rounds], [list(range(5))] * 3)
                # The page and the summary: the hot medians, once per algorithm.
                summary = p.stdout.split("vremena\n")[1].split("\n\n")[0].splitlines()
                self.assertEqual([s.split("=")[0].strip() for s in summary],
                                 ["GPU11", "GPU22", "CPU"])
                hot = [m for m in ms if m["algorithm"] is not None and not cold_of(m)]
                for line, m in zip(summary, hot):
                    self.assertAlmostEqual(float(line.split("=")[1]),
                                           m["end_to_end_ms_median"], places=4)
                self.assertEqual(page.count("ms="), 2)
                # The details, the trackers and the CSV keep the two apart.
                self.assertIn("algoritam 22 (podjela 2*2) [cold] ", p.stdout)
                self.assertEqual(p.stdout.count("algoritam 22 (podjela 2*2)"), 2)
                names = {b["run_name"] for b in gbench["benchmarks"]}
                self.assertTrue({"matmul/GPU22/96/kernel", "matmul/GPU22/96/cold/kernel"}
                                <= names, names)
                column = csv[0].split(",").index("cache")
                self.assertEqual([row.split(",")[column] for row in csv[1:]],
                                 ["hot", "cold", "hot", "cold", ""])

    def test_the_warning_and_the_details_say_the_flush_alike(self):
        with scratch() as d:
            p, _ = fake(d, "--cold", "--size=96", "--only=11", "--details", cache=64 << 30)
        self.assertEqual(p.returncode, 0, p.stderr)
        said = re.search(r"the flush takes ([\d.]+ MiB over three buffers)", p.stderr).group(1)
        self.assertIn(f"({said}; the device reports 65536.0 MiB of last-level cache)", p.stdout)

    def test_the_details_columns_hold_with_the_cold_names(self):
        # "algoritam 1 (bez dijeljene memorije) [cold]" is longer than the name column was: the
        # column is as wide as the longest name, so every row's figures stand under their
        # headings.
        with scratch() as d:
            p = run([FAKE_PROGRAM, "--size=96", "--only=1,11", "--cache=both", "--details",
                     "--no-open"], cwd=d)
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stdout.splitlines()
        header = next(l for l in lines if l.startswith("algorithm "))
        rows = [l for l in lines if l.startswith("algoritam ")]
        self.assertEqual(len(rows), 4)
        end = header.index("end-to-end") + len("end-to-end")
        for row in rows:
            self.assertEqual(row[end - 2:end], "ms", row)
            self.assertEqual(row[end], " ", row)

    def test_the_report_sets_cold_beside_hot_and_compare_pairs_like_with_like(self):
        with scratch() as d:
            for name, extra in [("both.json", ["--cache=both"]), ("cold.json", ["--cold"]),
                                ("hot.json", [])]:
                p, _ = fake(d, "--size=96", "--only=11,22", "--repeat=3", f"--json={name}",
                            *extra)
                self.assertEqual(p.returncode, 0, p.stderr)
            tool = [PYTHON, os.path.join(SOURCE, "tools", "report")]
            path = lambda name: os.path.join(d, name)  # noqa: E731
            page = run(tool + [path("both.json"), "-o", path("out")])
            self.assertEqual(page.returncode, 0, page.stderr)
            with open(path("out/index.html")) as f:
                report = f.read()
            with open(path("both.json")) as f:
                doc = json.load(f)
            compared = {pair: run(tool + ["--compare", path(pair[0]), path(pair[1])])
                        for pair in [("both.json", "cold.json"), ("both.json", "hot.json"),
                                     ("hot.json", "both.json")]}
        section = report.split("cold beside hot")[1].split("</section>")[0]
        rows = re.findall(r"<tr><td>(.*?)</td><td>kernel only</td><td>(.*?)</td><td>(.*?)"
                          r"</td><td>(.*?)</td>", section)
        ms = doc["measurements"]
        self.assertEqual([r[0] for r in rows], [ms[0]["label"], ms[2]["label"]])
        for row, hot, cold in zip(rows, ms[0::2], ms[1::2]):
            self.assertAlmostEqual(float(row[1]), hot["kernel_ms_median"], delta=1e-3 * float(row[1]))
            self.assertAlmostEqual(float(row[2]), cold["kernel_ms_median"], delta=1e-3 * float(row[2]))
            self.assertAlmostEqual(float(row[3]), cold["kernel_ms_median"] / hot["kernel_ms_median"],
                                   places=3)
        # The chart's bars: each cold one right after its hot one.
        order = json.loads(html.unescape(re.search(r"data-order='(.*?)'", report).group(1)))
        self.assertEqual(order[1::2], [label + " [cold]" for label in order[0::2]])
        # One colour per algorithm, hot or cold; the cold bars dotted, the hot ones not.
        chart = re.search(r'<img src="run-1.png"[^>]*>', report).group(0)
        colours = json.loads(html.unescape(re.search(r"data-colours='(.*?)'", chart).group(1)))
        patterns = json.loads(html.unescape(re.search(r"data-patterns='(.*?)'", chart).group(1)))
        for hot in order[0::2]:
            self.assertEqual(colours[hot + " [cold]"], colours[hot])
            self.assertIn("..", patterns[hot + " [cold]"])
            self.assertNotIn("..", patterns[hot])
        for pair, p in compared.items():
            self.assertIn(p.returncode, (0, 1), (pair, p.stderr))
            rows = [line for line in p.stdout.splitlines() if line.startswith("| algoritam")]
            paired = [r.split(" | ")[0][2:] for r in rows if "only in" not in r]
            other = "cold" if "cold.json" in pair else "hot"
            expected = ["algoritam 11 (podjela 1*1)", "algoritam 22 (podjela 2*2)"]
            if other == "cold":
                expected = [e + " [cold]" for e in expected]
            self.assertEqual(paired, expected, p.stdout)
            # The both-run's other half stands alone, on its own side.
            side = "BASE" if pair[0] == "both.json" else "NEW"
            self.assertEqual(sum(f"only in {side}" in r for r in rows), 2, p.stdout)


class Compare(unittest.TestCase):
    def test_a_cold_measurement_is_not_paired_with_a_hot_one(self):
        with scratch() as d:
            for name, extra in [("hot.json", []), ("cold.json", ["--cold"]),
                                ("cold2.json", ["--cold"])]:
                p, _ = fake(d, "--size=96", "--only=11", "--repeat=3", f"--json={name}", *extra)
                self.assertEqual(p.returncode, 0, p.stderr)
            tool = [PYTHON, os.path.join(SOURCE, "tools", "report"), "--compare"]
            refused = run(tool + [os.path.join(d, "hot.json"), os.path.join(d, "cold.json")])
            paired = run(tool + [os.path.join(d, "cold.json"), os.path.join(d, "cold2.json")])
            page = run([PYTHON, os.path.join(SOURCE, "tools", "report"),
                        os.path.join(d, "cold.json"), "-o", os.path.join(d, "out")])
            with open(os.path.join(d, "out", "index.html")) as f:
                report = f.read()
        self.assertEqual(refused.returncode, 2)
        self.assertIn("algoritam 11 (podjela 1*1) at N = 96 was measured hot in", refused.stderr)
        self.assertIn("compare cold with cold and hot with hot", refused.stderr)
        self.assertIn(paired.returncode, (0, 1), paired.stderr)
        self.assertIn("algoritam 11", paired.stdout)
        self.assertEqual(page.returncode, 0, page.stderr)
        self.assertIn("kernel-only, cold cache", report)


if __name__ == "__main__":
    unittest.main()
