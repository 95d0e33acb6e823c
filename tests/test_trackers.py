"""The exports that trackers read: Google Benchmark's JSON (read by Debian's compare.py here),
Bencher's Metric Format and github-action-benchmark's custom formats. Each is checked against
the program's own JSON of the same run, by value."""
import json
import os
import re
import socket
import subprocess
import unittest

from support import (FAKE_PROGRAM, PROGRAM, assert_exports_match_json, load, names, run,
                     scratch)

COMPARE = "/usr/share/benchmark/compare.py"
PYTHON = "/usr/bin/python3"  # Debian's, which sees python3-scipy
EXPORTS = ["--gbench=g.json", "--bmf=b.json", "--gab-ms=s.json", "--gab-gops=l.json",
           "--json=run.json"]
class Exports(unittest.TestCase):
    def check_exports(self, d):
        assert_exports_match_json(self, d, load(d, "run.json"), {
            "gbench": "g.json", "bmf": "b.json", "gab-ms": "s.json", "gab-gops": "l.json"})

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
