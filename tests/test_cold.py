"""--cold on the recording fake: the cache flush launched before each GPU sample's launch and
never inside a timed interval, its buffers allocated once at twice the cache the device reports
(capped, with a warning, where the figure cannot be right), and every output saying the samples
were cold."""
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
                self.assertIn(f"matmul-bench: warning: --cold: the device reports a last-level "
                              f"cache of {cache} bytes, which cannot be right; the flush takes "
                              f"{mib} MiB", p.stderr)
                with open(os.path.join(d, "run.json")) as f:
                    doc = json.load(f)
                flush = doc["run"]["cache_flush"]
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
