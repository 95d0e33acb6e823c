"""The exports that trackers read: Google Benchmark's JSON (read by Debian's compare.py here),
Bencher's Metric Format and github-action-benchmark's custom formats. Each is checked against
the program's own JSON of the same run, by value."""
import json
import os
import re
import socket
import subprocess
import unittest

from support import FAKE_PROGRAM, PROGRAM, run, scratch

COMPARE = "/usr/share/benchmark/compare.py"
PYTHON = "/usr/bin/python3"  # Debian's, which sees python3-scipy
EXPORTS = ["--gbench=g.json", "--bmf=b.json", "--gab-ms=s.json", "--gab-gops=l.json",
           "--json=run.json"]
# What compare.py, github-action-benchmark's googlecpp and Bencher's cpp_google read.
ENTRY_FIELDS = ["name", "run_name", "run_type", "real_time", "cpu_time", "time_unit",
                "iterations", "repetitions", "threads"]


def load(directory, name):
    with open(os.path.join(directory, name)) as f:
        return json.load(f)


def names(doc):
    """The tracker's name of each measurement that ran: matmul/GPU33/960, matmul/CPU/960."""
    out = []
    for m in doc["measurements"]:
        if m["skipped"] is None:
            who = "CPU" if m["algorithm"] is None else f"GPU{m['algorithm']}"
            out.append((f"matmul/{who}/{m['n']}", m))
    return out


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


class Exports(unittest.TestCase):
    def check_exports(self, d):
        doc = load(d, "run.json")
        ops = 2.0 * doc["run"]["n"] ** 3
        ran = names(doc)
        # Google Benchmark: every sample an iteration entry with the JSON's times.
        gbench = load(d, "g.json")
        for key in ["date", "host_name", "executable", "num_cpus", "mhz_per_cpu",
                    "cpu_scaling_enabled", "caches", "library_build_type"]:
            self.assertIn(key, gbench["context"])
        self.assertEqual(gbench["context"]["device"], doc["run"]["device"])
        entries = gbench["benchmarks"]
        for e in entries:
            for field in ENTRY_FIELDS + (["aggregate_name"] if e["run_type"] == "aggregate"
                                         else ["repetition_index"]):
                self.assertIn(field, e, e["name"])
        expected_names = set()
        for name, m in ran:
            for kind, field in [("end_to_end", "end_to_end_ms"), ("kernel", "kernel_ms")]:
                if not m[field]:
                    continue
                full = f"{name}/{kind}"
                expected_names.add(full)
                iterations = [e for e in entries if e["name"] == full]
                self.assertEqual([e["real_time"] for e in iterations], m[field], full)
                self.assertEqual([e["cpu_time"] for e in iterations], m["cpu_ms"], full)
                self.assertEqual([e["repetition_index"] for e in iterations],
                                 list(range(len(m[field]))))
                for e in iterations:
                    self.assertEqual((e["run_type"], e["time_unit"], e["iterations"],
                                      e["threads"], e["repetitions"]),
                                     ("iteration", "ms", 1, 1, len(m[field])))
                    self.assertAlmostEqual(e["items_per_second"] * e["real_time"] / 1e3 / ops, 1)
                aggregates = {e["aggregate_name"]: e for e in entries
                              if e["run_name"] == full and e["run_type"] == "aggregate"}
                if len(m[field]) > 1:
                    self.assertEqual(sorted(aggregates), ["cv", "mean", "median", "stddev"])
                    self.assertAlmostEqual(aggregates["median"]["real_time"], median(m[field]))
                    self.assertEqual(aggregates["cv"]["aggregate_unit"], "percentage")
                    self.assertEqual(aggregates["median"]["aggregate_unit"], "time")
                else:
                    self.assertEqual(aggregates, {})
        self.assertEqual({e["run_name"] for e in entries}, expected_names)
        # Bencher: one benchmark per algorithm and N, latency in ns, by the schema's rules.
        bmf = load(d, "b.json")
        self.assertEqual(sorted(bmf), sorted(n for n, _ in ran))
        for name, m in ran:
            measures = bmf[name]
            for measure in measures.values():
                self.assertTrue(set(measure) <= {"value", "lower_value", "upper_value"})
                self.assertIsInstance(measure["value"], (int, float))
                for bound in ("lower_value", "upper_value"):
                    if bound in measure:
                        self.assertIsInstance(measure[bound], (int, float))
                self.assertLessEqual(measure.get("lower_value", measure["value"]),
                                     measure["value"])
                self.assertLessEqual(measure["value"],
                                     measure.get("upper_value", measure["value"]))
            e2e = m["end_to_end_ms"]
            self.assertEqual(measures["latency"], {"value": median(e2e) * 1e6,
                                                   "lower_value": min(e2e) * 1e6,
                                                   "upper_value": max(e2e) * 1e6})
            self.assertAlmostEqual(measures["throughput"]["value"] / (ops / (median(e2e) / 1e3)),
                                   1)
            self.assertEqual("kernel-latency" in measures, bool(m["kernel_ms"]))
            roofline = (m.get("roofline") or {}).get("fraction")
            self.assertEqual(measures.get("roofline-fraction"),
                             {"value": roofline} if roofline is not None else None)
        # github-action-benchmark: {name, unit, value} and the optional range and extra.
        for file, unit in [("s.json", "ms"), ("l.json", "GOP/s")]:
            custom = load(d, file)
            self.assertEqual({c["name"] for c in custom}, expected_names)
            for c in custom:
                self.assertTrue({"name", "unit", "value"} <= set(c) <=
                                {"name", "unit", "value", "range", "extra"}, c)
                self.assertEqual(c["unit"], unit)
                self.assertRegex(c["range"], r"\A± \d")
                name, kind = c["name"].rsplit("/", 1)
                m = dict(ran)[name]
                samples = m["kernel_ms" if kind == "kernel" else "end_to_end_ms"]
                value = median(samples) if unit == "ms" else \
                    median([ops / (s * 1e6) for s in samples])
                self.assertAlmostEqual(c["value"] / value, 1, places=12)

    def test_a_subset_with_skipped_rows_ceilings_and_repeats(self):
        with scratch() as d:
            p = run([FAKE_PROGRAM, "--size=96", "--only=1,15,16,cpu", "--repeat=3",
                     "--ceilings", "--no-open", *EXPORTS], cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual([n for n, _ in names(load(d, "run.json"))],
                             ["matmul/GPU1/96", "matmul/GPU16/96", "matmul/CPU/96"])
            self.check_exports(d)

    def test_one_sample_each_and_no_kernel_times_asked(self):
        with scratch() as d:
            p = run([FAKE_PROGRAM, "480", "--no-open", "--gbench=g.json", "--bmf=b.json",
                     "--gab-ms=s.json", "--gab-gops=l.json", "--json=run.json"], cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.check_exports(d)

    def test_compare_py_reads_two_runs_on_pocl(self):
        with scratch() as d:
            for name in ("base", "new"):
                p = run([PROGRAM, "480", "--repeat=9", "--no-open", "--quiet",
                         f"--gbench={name}.json", f"--json={name}-run.json"], cwd=d, timeout=600)
                self.assertEqual(p.returncode, 0, p.stderr)
            c = subprocess.run([PYTHON, COMPARE, "--no-color", "benchmarks", "base.json",
                                "new.json"], cwd=d, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=300)
            self.assertEqual(c.returncode, 0, c.stderr)
            ran = names(load(d, "base-run.json"))
            self.assertEqual(len(ran), 8)
            for name, m in ran:
                for kind in ["end_to_end"] + (["kernel"] if m["kernel_ms"] else []):
                    rows = re.findall(rf"^{re.escape(name)}/{kind} +[-+]\d", c.stdout, re.M)
                    self.assertEqual(len(rows), 9, (name, kind, c.stdout))
                    self.assertRegex(c.stdout, rf"(?m)^{re.escape(name)}/{kind}_pvalue +\d.*"
                                               r"U Test, Repetitions: 9 vs 9")
                    self.assertRegex(c.stdout, rf"(?m)^{re.escape(name)}/{kind}_median ")


class Identity(unittest.TestCase):
    """What tells one node's run from another's: the host, the device's UUID and PCI address,
    the scheduler's job facts and the user's labels."""

    def identity(self, program, env=None, args=()):
        with scratch() as d:
            p = run([program, "--size=96", "--only=11", "--no-open", "--quiet",
                     "--json=run.json", *args], cwd=d, env=env)
            self.assertEqual(p.returncode, 0, p.stderr)
            return load(d, "run.json")["run"]

    def test_on_the_fake_every_field_as_given(self):
        uuid = "0123abcd-0000-1111-2222-333344445555"
        env = {"MATMUL_FAKE_DEVICE_UUID": uuid, "SLURM_JOB_ID": "41", "SLURM_ARRAY_TASK_ID": "3",
               "SLURM_STEP_ID": "2", "CUDA_VISIBLE_DEVICES": "1", "SLURMD_NODENAME": "gpu07"}
        r = self.identity(FAKE_PROGRAM, env, ["--label=site=lab", "--label=rack=r2"])
        self.assertEqual(r["host_name"], socket.gethostname())
        self.assertEqual(r["device_uuid"], uuid)
        self.assertIsNone(r["pci_address"])  # not invented
        self.assertEqual(r["scheduler"], {"CUDA_VISIBLE_DEVICES": "1", "SLURMD_NODENAME": "gpu07",
                                          "SLURM_ARRAY_TASK_ID": "3", "SLURM_JOB_ID": "41",
                                          "SLURM_STEP_ID": "2"})
        self.assertEqual(list(r["labels"].items()), [("site", "lab"), ("rack", "r2")])
        bare = self.identity(FAKE_PROGRAM)
        self.assertEqual((bare["device_uuid"], bare["scheduler"], bare["labels"]), (None, {}, {}))

    def test_on_pocl_the_uuid_only_where_the_device_reports_it(self):
        r = self.identity(PROGRAM)
        self.assertEqual(r["host_name"], socket.gethostname())
        info = subprocess.run(["clinfo"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True).stdout
        extensions = re.findall(r"Device Extensions +(.*)", info)
        self.assertTrue(extensions, "clinfo lists no device")
        if "cl_khr_device_uuid" in extensions[0]:
            self.assertRegex(r["device_uuid"], r"\A[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\Z")
        else:
            self.assertIsNone(r["device_uuid"])
        if "cl_khr_pci_bus_info" not in extensions[0]:
            self.assertIsNone(r["pci_address"])

    def test_a_malformed_label_is_refused_before_the_run(self):
        for label in ["x", "=1", "a b=1", ""]:
            with self.subTest(label=label), scratch() as d:
                p = run([FAKE_PROGRAM, "480", f"--label={label}"], cwd=d)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn("for --label (expected KEY=VALUE", p.stderr)
                self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main()
