"""How a run takes its samples when asked: untimed warm-up runs, interleaved rounds, and adaptive
sampling that stops on the noise, a sample cap or a timeout, each stop recorded. On the
recording fake, whose call log shows what ran in which order."""
import json
import os
import unittest

from support import BUILD, FAKE_PROGRAM, PROGRAM, run, scratch


def fake(d, *args):
    env = {"MATMUL_FAKE_LOG": os.path.join(d, "calls.log")}
    p = run([FAKE_PROGRAM, "--no-open", "--json=run.json", *args], cwd=d, env=env)
    with open(os.path.join(d, "run.json")) as f:
        doc = json.load(f) if p.returncode == 0 else None
    with open(os.path.join(d, "calls.log")) as f:
        calls = f.read().splitlines()
    return p, doc, calls


def launches(calls):
    return [c.split()[1] for c in calls if c.startswith("launch ")]


def median_noise(samples):
    """As the program measures it: the half-width of a distribution-free 95 % interval of the
    median (ranks n/2 -+ 0.98 sqrt(n), rounded outwards), over the median, in percent."""
    import math
    v = sorted(samples)
    n = len(v)
    half = 0.98 * math.sqrt(n)
    lo, hi = max(0, math.floor(n / 2 - half) - 1), min(n - 1, math.ceil(n / 2 + half))
    m = v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
    return 100 * (v[hi] - v[lo]) / 2 / m


class Sampling(unittest.TestCase):
    def test_by_default_one_measurement_after_another_and_no_rounds(self):
        with scratch() as d:
            p, doc, calls = fake(d, "--size=96", "--only=1,11,33", "--repeat=2")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(launches(calls), ["mnozenjeMatrica1"] * 2 +
                             ["mnozenjeMatrica11"] * 2 + ["mnozenjeMatrica3_3"] * 2)
            self.assertIsNone(doc["run"]["interleave_rounds"])
            self.assertEqual({m["stop_reason"] for m in doc["measurements"]}, {"samples"})

    def test_warmup_runs_come_untimed_before_each_measurements_samples(self):
        with scratch() as d:
            p, doc, calls = fake(d, "--size=96", "--only=1,11", "--warmup=2", "--repeat=3")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(launches(calls), ["mnozenjeMatrica1"] * 5 + ["mnozenjeMatrica11"] * 5)
            self.assertEqual([len(m["end_to_end_ms"]) for m in doc["measurements"]], [3, 3])

    def test_interleaved_rounds_are_shuffled_from_the_seed_and_recorded(self):
        orders = []
        for seed in ("5", "5", "6"):
            with scratch() as d:
                p, doc, calls = fake(d, "480", "--interleave", "--repeat=4", f"--seed={seed}")
                self.assertEqual(p.returncode, 0, p.stderr)
                rounds = doc["run"]["interleave_rounds"]
                self.assertEqual(len(rounds), 4)
                for r in rounds:  # every measurement once a round, by its index
                    self.assertEqual(sorted(r), list(range(len(doc["measurements"]))))
                self.assertGreater(len({tuple(r) for r in rounds}), 1, rounds)
                # The launches ran in the recorded order (the host product launches nothing).
                names = [m["kernel"] for m in doc["measurements"]]
                expected = [names[i] for r in rounds for i in r if names[i] != "host product"]
                self.assertEqual(launches(calls), expected)
                for m in doc["measurements"]:
                    self.assertEqual(len(m["end_to_end_ms"]), 4)
                orders.append(rounds)
        self.assertEqual(orders[0], orders[1])  # the same seed, the same order
        self.assertNotEqual(orders[0], orders[2])

    def test_adaptive_sampling_records_why_each_measurement_stopped(self):
        with scratch() as d:
            p, doc, _ = fake(d, "--size=96", "--only=11,33,cpu", "--max-noise=3",
                             "--min-samples=6", "--details")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn(" stopped", p.stdout)
            for m in doc["measurements"]:
                samples = m["end_to_end_ms"]
                self.assertIn(m["stop_reason"], ("noise reached", "sample cap"), m["label"])
                self.assertGreaterEqual(len(samples), 6)
                self.assertLessEqual(len(samples), 100)
                if m["stop_reason"] == "noise reached":
                    self.assertLessEqual(median_noise(samples), 3 + 1e-9, samples)
                    if len(samples) > 6:  # it stopped at the first sample that got there
                        self.assertGreater(median_noise(samples[:-1]), 3, samples)
                else:
                    self.assertEqual(len(samples), 100)

    def test_a_timeout_stops_a_slow_measurement_with_a_warning(self):
        with scratch() as d:
            # The fake's host product at 480 takes tens of milliseconds a sample.
            p, doc, _ = fake(d, "480", "--only=cpu", "--repeat=100", "--timeout=0.2")
            self.assertEqual(p.returncode, 0, p.stderr)
            (m,) = doc["measurements"]
            self.assertEqual(m["stop_reason"], "timeout")
            n = len(m["end_to_end_ms"])
            self.assertLess(n, 100)
            self.assertGreaterEqual(sum(m["end_to_end_ms"]) / 1e3, 0.2 * 0.9)
            self.assertIn(f"matmul-bench: warning: CPU: --timeout stopped it after {n} sample",
                          p.stderr)
            self.assertIn("--timeout stopped it", " ".join(doc["run"]["warnings"]))

    def test_min_samples_alone_raises_the_count(self):
        with scratch() as d:
            p, doc, _ = fake(d, "--size=96", "--only=11", "--min-samples=4")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(len(doc["measurements"][0]["end_to_end_ms"]), 4)

    def test_a_throttled_sample_is_dropped_and_taken_again(self):
        # The fake's clock readings, one after each sample: the third is a throttled one.
        clocks = {"MATMUL_FAKE_CLOCKS": "3000,3000,1000,3000,3000"}
        cases = [(["--throttle-threshold=75"], [3000] * 4, 1, 5),
                 ([], [3000, 3000, 1000, 3000], 0, 4)]
        for extra, kept, throttled, launched in cases:
            with self.subTest(extra=extra), scratch() as d:
                env = {"MATMUL_FAKE_LOG": os.path.join(d, "calls.log"), **clocks}
                p = run([FAKE_PROGRAM, "--size=96", "--only=11", "--no-open", "--repeat=4",
                         "--json=run.json", *extra], cwd=d, env=env)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(d, "run.json")) as f:
                    (m,) = json.load(f)["measurements"]
                self.assertEqual(m["sample_clock_mhz"], kept)
                self.assertEqual(m["throttled_samples"], throttled)
                self.assertEqual(len(m["end_to_end_ms"]), 4)
                with open(os.path.join(d, "calls.log")) as f:
                    self.assertEqual(sum(l.startswith("launch ") for l in f), launched)
                self.assertEqual("was taken again" in p.stderr, throttled == 1, p.stderr)
        # Where the clock cannot be read, none is recorded.
        with scratch() as d:
            p, doc, _ = fake(d, "--size=96", "--only=11")
            self.assertIsNone(doc["measurements"][0]["sample_clock_mhz"])

    def test_a_devices_own_clock_is_read_around_each_launch(self):
        # As the CUDA backend reads it: one clock per timed launch, NaN where its marks told
        # none. A throttled launch is taken again, an unknown clock is kept as null and never
        # counts as throttled, and the host product, which the device does not run, has none.
        with scratch() as d:
            env = {"MATMUL_FAKE_LOG": os.path.join(d, "calls.log"),
                   "MATMUL_FAKE_KERNEL_CLOCKS": "1500,1500,700,nan,1500"}
            p = run([FAKE_PROGRAM, "--size=96", "--only=11,CPU", "--no-open", "--repeat=4",
                     "--throttle-threshold=75", "--json=run.json", "--details"], cwd=d, env=env)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "run.json")) as f:
                gpu, cpu = json.load(f)["measurements"]
            self.assertEqual(gpu["sample_clock_mhz"], [1500, 1500, None, 1500])
            self.assertEqual(gpu["throttled_samples"], 1)
            self.assertIsNone(cpu["sample_clock_mhz"])
            self.assertIn("1 sample ran below 75 % of its highest clock", p.stderr)
            with open(os.path.join(d, "calls.log")) as f:
                calls = f.read().splitlines()
            self.assertIn("setKernelClock on", calls)
            self.assertEqual(calls.count("lastKernelClock"), 5)
            row = next(l for l in p.stdout.splitlines() if l.startswith("algoritam 11"))
            self.assertEqual(row.split()[-1], "1500")  # --details: the median known clock
        # Without kernel times (no data file, no --details) the clock is not read at all.
        with scratch() as d:
            env = {"MATMUL_FAKE_LOG": os.path.join(d, "calls.log"),
                   "MATMUL_FAKE_KERNEL_CLOCKS": "1500"}
            p = run([FAKE_PROGRAM, "--size=96", "--only=11", "--no-open"], cwd=d, env=env)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "calls.log")) as f:
                self.assertNotIn("lastKernelClock", f.read())

    def test_the_data_sheets_peak_at_the_measured_clock(self):
        # The fake device's data sheet: 60 GOP/s at a nominal 1500 MHz; the integer probe's
        # launches ran at a median 1200 MHz, so the peak then was 48 GOP/s.
        with scratch() as d:
            env = {"MATMUL_FAKE_KERNEL_CLOCKS": "1100,1200,1300,1200,1250,1150"}
            p = run([FAKE_PROGRAM, "--ceilings-only", "--json=run.json"], cwd=d, env=env)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "run.json")) as f:
                c = json.load(f)["run"]["ceilings"]
            self.assertEqual(c["integer_clock_mhz"], 1200)
            self.assertAlmostEqual(c["theoretical_integer_gops_at_clock"], 48)
            self.assertEqual(len(c["integer_clock_mhz_samples"]), 5)
            self.assertIsNone(c["shared_clock_mhz_samples"])
            self.assertIn("at the measured 1200 MHz, the data sheet's 48.0 GOP/s", p.stdout)
        with scratch() as d:  # a device whose clock is not read has neither
            p = run([FAKE_PROGRAM, "--ceilings-only", "--json=run.json"], cwd=d)
            with open(os.path.join(d, "run.json")) as f:
                c = json.load(f)["run"]["ceilings"]
            self.assertIsNone(c["integer_clock_mhz"])
            self.assertIsNone(c["theoretical_integer_gops_at_clock"])

    def test_on_pocl_each_samples_clock_is_the_hosts(self):
        # The same loop outside the run, just before and just after it: a shared machine's
        # clock wanders over seconds, and the run's fastest reading must lie within 10 % of the
        # two. Its slower ones may not: with PoCL on every core, or other work beside it, the
        # host's clock drops (here 3 of 5 samples at 2.6 to 2.8 GHz, between readings of 3.4
        # and 3.5 GHz on one core), which is what the throttle check is there to see.
        clock = os.path.join(BUILD, "tests", "cpu-clock")
        with scratch() as d:
            before = float(run([clock]).stdout)
            p = run([PROGRAM, "--size=96", "--only=11,33", "--repeat=5", "--no-open", "--quiet",
                     "--json=run.json"], cwd=d)
            after = float(run([clock]).stdout)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "run.json")) as f:
                doc = json.load(f)
        low, high = 0.9 * min(before, after), 1.1 * max(before, after)
        for m in doc["measurements"]:
            clocks = m["sample_clock_mhz"]
            self.assertEqual(len(clocks), 5)
            self.assertTrue(low <= max(clocks) <= high, (clocks, before, after))
            self.assertTrue(all(0 < c <= high for c in clocks), (clocks, before, after))

    def test_malformed_values_are_refused(self):
        for arg in ["--max-noise=0", "--max-noise=abc", "--max-noise=1e2", "--timeout=-1",
                    "--timeout=", "--min-samples=0", "--warmup=101", "--throttle-threshold=0",
                    "--throttle-threshold=101"]:
            with self.subTest(arg=arg), scratch() as d:
                p = run([FAKE_PROGRAM, "480", arg], cwd=d)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn("invalid value", p.stderr)

    def test_repeat_beside_max_noise_is_refused_and_each_alone_runs(self):
        with scratch() as d:
            p = run([FAKE_PROGRAM, "480", "--repeat=3", "--max-noise=5"], cwd=d)
            self.assertEqual(p.returncode, 2, p.stderr)
            self.assertEqual(p.stderr, "matmul-bench: --repeat cannot be given with --max-noise, "
                                       "which samples until the noise is reached; give "
                                       "--min-samples=K for the fewest samples\n")
            self.assertEqual(os.listdir(d), [])
        for args in (["--repeat=3"], ["--max-noise=50", "--min-samples=6"]):
            with self.subTest(args=args), scratch() as d:
                p, doc, _ = fake(d, "--size=64", "--only=1", *args)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertGreaterEqual(len(doc["measurements"][0]["end_to_end_ms"]), 3)


if __name__ == "__main__":
    unittest.main()
