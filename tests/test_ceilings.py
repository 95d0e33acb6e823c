"""The device's ceilings and each algorithm set against them (--ceilings, --ceilings-only): on
the recording fake, whose probe kernels take the times of known rates, the figures, the model
and the roofline in the data files are checked against values computed here; on PoCL, the three
probes give sane figures."""
import csv
import json
import math
import os
import unittest

from support import FAKE_PROGRAM, PROGRAM, run, scratch

# The fake device's rates (tests/fake_backend.h).
FAKE_INTEGER_GOPS, FAKE_GLOBAL_GBPS, FAKE_SHARED_GBPS = 40000, 20, 160
PROBES = ["mmProbeIntegerMad", "mmProbeIntegerMadVectors", "mmProbeTriad", "mmProbeShared"]


def fake(directory, *args, env=None):
    env = {"MATMUL_FAKE_LOG": os.path.join(directory, "calls.log"), **(env or {})}
    return run([FAKE_PROGRAM, *args], cwd=directory, env=env, timeout=300)


def calls(directory):
    with open(os.path.join(directory, "calls.log")) as f:
        return f.read().splitlines()


def launched(lines, kernel):
    return [i for i, c in enumerate(lines) if c.startswith(f"launch {kernel} ")]


class FakeCeilings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch()
        d = cls.tmp.name
        cls.p = fake(d, "480", "--ceilings", "--details", "--no-open", "--quiet",
                     "--json=run.json", "--csv=run.csv",
                     env={"MATMUL_FAKE_PROBE_LOG": os.path.join(d, "probes.log")})
        with open(os.path.join(d, "probes.log")) as f:
            cls.probe_times = [(k, float(ms)) for k, ms in (l.split() for l in f)]
        with open(os.path.join(d, "run.json")) as f:
            cls.doc = json.load(f)
        with open(os.path.join(d, "run.csv"), newline="") as f:
            cls.rows = list(csv.DictReader(f))
        cls.calls = calls(d)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_ceilings_are_the_devices_rates_in_their_units(self):
        self.assertEqual(self.p.returncode, 0, self.p.stderr)
        c = self.doc["run"]["ceilings"]
        for key, rate in [("integer_gops", FAKE_INTEGER_GOPS), ("global_gbps", FAKE_GLOBAL_GBPS),
                          ("shared_gbps", FAKE_SHARED_GBPS)]:
            self.assertAlmostEqual(c[key] / rate, 1, places=5, msg=key)
            samples = c[key + "_samples"]
            self.assertEqual(len(samples), c["repeats"])
            self.assertEqual(c[key], max(samples))
        self.assertIsNone(c["theoretical_integer_gops"])  # not a CUDA device

    def test_each_working_set_of_the_sweep_is_its_fastest_launch(self):
        # The fake's launches take 1 to 1.08 times their rate's time in turn; other work only
        # ever slows a launch, so each point is its best launch: the fake's own rate exactly
        # (the median would read 1.04 under it).
        sweep = self.doc["run"]["ceilings"]["sweep"]
        self.assertGreater(len(sweep), 10)
        for p in sweep:
            rate = (40000 if p["bytes"] <= 256 << 10 else 20000 if p["bytes"] <= 8 << 20
                    else FAKE_GLOBAL_GBPS)
            self.assertAlmostEqual(p["gbps"] / rate, 1, places=4, msg=p)

    def test_the_integer_ceiling_is_the_faster_of_its_two_forms(self):
        # By default the fake's 16-word vectors run at half its scalar rate, as a GPU's spill:
        # the scalar form is the ceiling. A device whose vectors run faster has theirs.
        self.assertEqual(self.doc["run"]["ceilings"]["integer_kernel"], "mmProbeIntegerMad")
        for vector_gops, kernel, rate in [(60000, "mmProbeIntegerMadVectors", 60000),
                                          (39000, "mmProbeIntegerMad", FAKE_INTEGER_GOPS)]:
            with self.subTest(vector_gops=vector_gops), scratch() as d:
                p = fake(d, "--ceilings-only", "--quiet", "--json=c.json",
                         env={"MATMUL_FAKE_VECTOR_GOPS": str(vector_gops),
                              "MATMUL_FAKE_PROBE_SPREAD": "1"})
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(d, "c.json")) as f:
                    c = json.load(f)["run"]["ceilings"]
                self.assertEqual(c["integer_kernel"], kernel)
                self.assertAlmostEqual(c["integer_gops"] / rate, 1, places=5)

    def test_each_sample_is_a_timed_launch_and_each_ceiling_the_best_of_them(self):
        # The fake slows each probe launch by its own factor, so that the launches differ.
        c = self.doc["run"]["ceilings"]
        for kernel, name, unit, work in [("mmProbeIntegerMad", "integer", "gops", "ops"),
                                         ("mmProbeTriad", "global", "gbps", "bytes"),
                                         ("mmProbeShared", "shared", "gbps", "bytes")]:
            times = [ms for k, ms in self.probe_times if k == kernel][-c["repeats"]:]
            self.assertGreater(max(times) / min(times), 1.05, times)
            measured = [c[f"{name}_{work}_per_launch"] / (ms * 1e6) for ms in times]
            samples = c[f"{name}_{unit}_samples"]
            self.assertEqual(len(samples), len(measured))
            for got, expected in zip(samples, measured):
                self.assertAlmostEqual(got / expected, 1, places=6, msg=name)
            self.assertEqual(c[f"{name}_{unit}"], max(samples), name)
        # Each compute probe's timed launch takes at least the 50 ms it is sized for.
        self.assertGreaterEqual(c["integer_ops_per_launch"] / (c["integer_gops"] * 1e6), 50)
        self.assertGreaterEqual(c["shared_bytes_per_launch"] / (c["shared_gbps"] * 1e6), 50)
        # Three buffers of four times the cache (the fake reports none), 16 to 128 MiB each.
        self.assertEqual(self.doc["run"]["cache_bytes"], 0)
        self.assertEqual(c["global_buffer_bytes"], 3 * (16 << 20))

    def test_every_probe_is_warmed_up_and_done_before_the_first_measurement(self):
        first_measurement = self.calls.index(next(c for c in self.calls
                                                  if c.startswith("mallocHost")))
        for kernel in PROBES:
            at = launched(self.calls, kernel)
            self.assertGreaterEqual(len(at), 1 + self.doc["run"]["ceilings"]["repeats"], kernel)
            self.assertLess(at[-1], first_measurement, kernel)

    def test_each_algorithm_is_bound_by_the_lower_of_the_integer_peak_and_its_first_level(self):
        # The cache-aware roofline, computed here from the run's own levels and the traffic
        # model: every word asked per multiply-add, a roof per measured level, the integer peak.
        c = self.doc["run"]["ceilings"]
        gpu = [m for m in self.doc["measurements"] if m["algorithm"] is not None]
        self.assertEqual(len(gpu), len(self.doc["measurements"]) - 1)
        levels = [l for l in c["levels"] if l["measured"]]
        self.assertGreaterEqual(len(levels), 2, c["levels"])
        for m in gpu:
            model, roof = m["model"], m["roofline"]
            words = model["global_words_per_mad"] + model["shared_words_per_mad"]
            self.assertEqual((roof["words_per_mad"], roof["words_from"]), (words, "model"))
            intensity = 2 / (4 * words)
            roofs = {"integer": c["integer_gops"]}
            roofs.update({l["name"]: l["gbps"] * intensity for l in levels})
            if not c["shared_is_cache"]:  # a device with shared memory of its own
                roofs["shared memory"] = c["shared_gbps"] * intensity
            self.assertEqual({r["name"]: r["gops"] for r in roof["roofs"]}, roofs, m["label"])
            first = max((v, k) for k, v in roofs.items() if k != "integer")
            binding = "integer" if c["integer_gops"] <= first[0] else first[1]
            self.assertAlmostEqual(roof["attainable_gops"], roofs[binding], msg=m["label"])
            self.assertAlmostEqual(roof["compulsory_ops_per_byte"], self.doc["run"]["n"] / 6)
            if m["skipped"]:
                self.assertIsNone(roof["fraction"])
                continue
            # The binding roof is the attainable one, whatever the rate; the fake's kernels lie
            # under it.
            self.assertEqual(roof["binding"], binding, m["label"])
            self.assertLess(m["gops_kernel"], roofs[binding], m["label"])
            self.assertIs(roof["above_roof"], False, m["label"])
            self.assertAlmostEqual(roof["fraction"], m["gops_kernel"] / roofs[binding])
            self.assertAlmostEqual(roof["integer_peak_fraction"],
                                   m["gops_kernel"] / c["integer_gops"])
            self.assertEqual(m["resources"]["shared_bytes"], m["shared_bytes"])
        cpu = self.doc["measurements"][-1]
        self.assertEqual([cpu["model"], cpu["roofline"], cpu["resources"]], [None] * 3)

    def test_the_csv_has_a_column_for_each_new_field(self):
        header = self.rows[0].keys()
        for column in ["model_global_words_per_mad", "roofline_binding", "roofline_fraction",
                       "resources_occupancy", "run_ceilings_integer_gops",
                       "run_ceilings_global_gbps", "run_ceilings_shared_gbps"]:
            self.assertIn(column, header)
        for row, m in zip(self.rows, self.doc["measurements"]):
            self.assertEqual(row["roofline_binding"], (m["roofline"] or {}).get("binding", ""))
            self.assertEqual(float(row["run_ceilings_integer_gops"]),
                             self.doc["run"]["ceilings"]["integer_gops"])

    def test_the_details_show_where_each_algorithm_stands(self):
        out = self.p.stdout
        self.assertIn("ceilings (best of 5 kernel-only launches of each probe):", out)
        self.assertIn("% bound", out)
        for m in self.doc["measurements"]:
            if m["algorithm"] is None or m["skipped"]:
                continue
            line = next(l for l in out.splitlines() if l.startswith(m["label"] + " "))
            self.assertIn(f"{100 * m['roofline']['fraction']:.1f}%", line)
            self.assertIn(m["roofline"]["binding"], line)


class DetailsColumns(unittest.TestCase):
    def test_every_row_keeps_its_columns_under_their_headings(self):
        # With the ceilings and a clock, the host product's row has no roofline figures: its
        # clock and stop reason must still stand under "MHz" and "stopped".
        with scratch() as d:
            p = fake(d, "480", "--no-open", "--ceilings", "--details", "--min-samples=2",
                     "--timeout=0.001", env={"MATMUL_FAKE_CLOCKS": "2000"})
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stdout.splitlines()
        header = next(l for l in lines if l.startswith("algorithm "))
        rows = [l for l in lines[lines.index(header) + 1:] if l.startswith(("algoritam", "CPU"))]
        self.assertEqual(len(rows), 8, p.stdout)
        mhz_end = header.index("MHz") + len("MHz")
        for row in rows:
            with self.subTest(row=row):
                self.assertEqual(row[mhz_end - 4:mhz_end], "2000")
                self.assertIn(row[mhz_end + 1:], ("samples", "timeout"))
        cpu = next(r for r in rows if r.startswith("CPU"))
        self.assertEqual(cpu[header.index("% int"):mhz_end - 4].split(), ["-"] * 5)


class NoisyCeilings(unittest.TestCase):
    def test_a_probe_whose_launches_spread_is_warned_of_and_kept_in_the_data(self):
        # (the fake's spread of each probe's launches, warned of)
        for spread, warned in [(1.08, False), (1.5, True)]:
            with self.subTest(spread=spread), scratch() as d:
                p = fake(d, "--ceilings-only", "--json=run.json",
                         env={"MATMUL_FAKE_PROBE_SPREAD": str(spread)})
                self.assertEqual(p.returncode, 0, p.stderr)
                lines = [l for l in p.stderr.splitlines() if "ceiling is noisy" in l]
                with open(os.path.join(d, "run.json")) as f:
                    kept = json.load(f)["run"]["warnings"]
                if warned:
                    self.assertEqual(len(lines), 3, p.stderr)  # every probe
                    self.assertIn("matmul-bench: warning: the integer multiply-add ceiling: the "
                                  "fastest of 5 launches ran 1.50x the slowest", lines[0])
                    self.assertEqual(kept, lines)
                else:
                    self.assertEqual((lines, kept), ([], []))


class FakeCeilingsAsked(unittest.TestCase):
    def test_without_the_option_no_probe_runs_and_the_data_has_no_ceilings(self):
        with scratch() as d:
            p = fake(d, "480", "--no-open", "--json=run.json")
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "run.json")) as f:
                doc = json.load(f)
            self.assertNotIn("ceilings", doc["run"])
            self.assertNotIn("roofline", doc["measurements"][0])
            lines = calls(d)
            self.assertEqual([k for k in PROBES if launched(lines, k)], [])

    def test_ceilings_only_prints_them_and_measures_nothing_else(self):
        with scratch() as d:
            p = fake(d, "--ceilings-only", "--json=c.json")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("integer multiply-add", p.stdout)
            self.assertIn("GB/s", p.stdout)
            self.assertFalse(os.path.exists(os.path.join(d, "izlaz.html")))
            self.assertFalse(any(c.startswith("mallocHost") for c in calls(d)))
            with open(os.path.join(d, "c.json")) as f:
                doc = json.load(f)
            self.assertEqual(doc["measurements"], [])
            self.assertGreater(doc["run"]["ceilings"]["integer_gops"], 0)

    def test_a_failing_probe_ends_the_run_with_one_line(self):
        with scratch() as d:
            fake(d, "--ceilings-only")
            at = launched(calls(d), "mmProbeTriad")[0] + 1  # the call number, from 1
            p = fake(d, "--ceilings-only", env={"MATMUL_FAKE_FAIL_AT": str(at),
                                                "MATMUL_FAKE_FAIL_CODE": "7"})
            self.assertEqual(p.returncode, 1)
            self.assertEqual(len(p.stderr.strip().splitlines()), 1, p.stderr)
            self.assertIn("fake error 7", p.stderr)
            self.assertNotIn("ceilings (", p.stdout)


    def test_a_kernel_the_runtime_cannot_describe_fails_the_run_after_its_data(self):
        with scratch() as d:
            fake(d, "480", "--ceilings", "--no-open", "--quiet")
            at = next(i for i, c in enumerate(calls(d), 1)
                      if c == "kernelResources mnozenjeMatrica11")
            p = fake(d, "480", "--ceilings", "--no-open", "--quiet", "--json=run.json",
                     env={"MATMUL_FAKE_FAIL_AT": str(at), "MATMUL_FAKE_FAIL_CODE": "7"})
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stderr, "matmul-bench: cannot read what mnozenjeMatrica11 uses: "
                                       "fake error 7\n")
            with open(os.path.join(d, "run.json")) as f:
                resources = [m["resources"] for m in json.load(f)["measurements"]]
            self.assertIsNone(resources[1])
            self.assertEqual(sum(r is not None for r in resources), len(resources) - 2)


class PoclCeilings(unittest.TestCase):
    def test_each_probe_gives_a_sane_positive_figure(self):
        with scratch() as d:
            p = run([PROGRAM, "--backend=opencl", "--ceilings-only", "--quiet", "--json=c.json"],
                    cwd=d, timeout=600)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "c.json")) as f:
                doc = json.load(f)
        c = doc["run"]["ceilings"]
        # Between a slow CPU and far beyond any GPU, in GOP/s and GB/s.
        for key in ["integer_gops", "global_gbps", "shared_gbps"]:
            self.assertTrue(math.isfinite(c[key]) and 0.1 < c[key] < 1e6, (key, c[key]))
            self.assertTrue(all(s > 0 for s in c[key + "_samples"]), key)
        # Each buffer four times the last-level cache the device reports, as STREAM has it,
        # within 16 and 128 MiB (whole blocks of 8 KiB) and a twelfth of the device's memory.
        cache, memory = doc["run"]["cache_bytes"], doc["run"]["memory_bytes"]
        expected = min(max(4 * cache, 16 << 20), 128 << 20, memory // 12)
        self.assertLessEqual(c["global_buffer_bytes"] / 3, expected)
        self.assertGreater(c["global_buffer_bytes"] / 3, expected - 8192)
        # The data sheet of a CPU device is its processors' own multiply rate, the rule from
        # the reported clock beside it; the probe is a real share of it (60 % on the hosts
        # measured, whatever load the other tests put beside it here).
        self.assertIn("measured", c["data_sheet_rule"])
        self.assertGreater(c["theoretical_integer_gops"], 0)
        self.assertGreater(c["integer_gops"] / c["theoretical_integer_gops"], 0.25)
        # The sweep: working sets up by factors of about the square root of two, past eight
        # times the last-level cache the system reports where the device can hold it.
        sweep = [p["bytes"] for p in c["sweep"]]
        self.assertEqual(sweep, sorted(sweep))
        self.assertTrue(all(1.3 < b / a < 1.6 for a, b in zip(sweep[2:], sweep[3:])), sweep)
        # The caches the levels are named for: the system's, over the device's compute units.
        caches = [x["bytes"] for x in c["caches"]]
        self.assertEqual([x["name"] for x in c["caches"]][:1], ["L1"])
        self.assertEqual(caches, sorted(caches))
        if c["sweep_capped"] is None:
            self.assertGreaterEqual(sweep[-1], 8 * max(caches) * 0.99)
        else:
            self.assertLess(sweep[-1], 8 * max(caches))
        # What every host shares, whatever runs beside it: the caches in order, then DRAM; a
        # level measured, each from two or more working sets of the sweep; the bandwidth falling
        # from each level to the next. (Three or four levels, on a quiet machine: bench/peers.)
        names = [l["name"] for l in c["levels"]]
        self.assertEqual(names[-1], "DRAM")
        self.assertEqual(names[:-1], sorted(names[:-1]), names)
        measured = [l for l in c["levels"] if l["measured"]]
        self.assertGreaterEqual(len(measured), 1, c["levels"])
        for level in c["levels"]:
            if level["measured"]:
                self.assertIn(level["from_bytes"], sweep)
                self.assertIn(level["to_bytes"], sweep)
                self.assertGreaterEqual(level["samples"], 2, level)
            else:
                self.assertTrue(level["note"], level)
        # Falling, within the 25 % by which a plateau's points may differ.
        for faster, slower in zip(measured, measured[1:]):
            self.assertGreaterEqual(faster["gbps"] * 1.25, slower["gbps"], (faster, slower))

    def test_every_registered_kernel_stands_under_its_roof(self):
        # The seven and the ladder at 480 with the ceilings: no point above its highest roof,
        # and none warned of.
        with scratch() as d:
            p = run([PROGRAM, "480", "--backend=opencl", "--ladder", "--ceilings", "--quiet",
                     "--no-open", "--json=r.json"], cwd=d, timeout=900)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "r.json")) as f:
                doc = json.load(f)
        self.assertNotIn("stands above its highest roof", p.stderr)
        gpu = [m for m in doc["measurements"] if m["algorithm"] is not None]
        self.assertEqual(len(gpu), 15)  # the seven and the ladder's eight
        for m in gpu:
            roof = m["roofline"]
            self.assertIs(roof["above_roof"], False, m["label"])
            self.assertLessEqual(m["gops_kernel_min"], max(r["gops"] for r in roof["roofs"]),
                                 m["label"])


if __name__ == "__main__":
    unittest.main()
