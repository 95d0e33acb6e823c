"""Options beyond the default run: verification, repeats and medians, kernel-only times, JSON
and CSV, devices, progress, help and version, and malformed values. Most runs use the program
built on the recording fake (fast and deterministic); a few use PoCL."""
import csv
import json
import os
import pty
import re
import resource
import signal
import statistics
import subprocess
import time
import unittest

from support import FAKE_PROGRAM, PROGRAM, messages, run, scratch
from test_fake_runs import expected_calls
from test_whole_runs import LABELS, SUMMARY

VERIFY_LINE = re.compile(r"(.+): (ok|wrong: first at row (\d+), column (\d+): got (-?\d+), "
                         r"expected (-?\d+); (\d+) wrong elements?)")


def summary_times(stdout):
    m = SUMMARY.search(stdout)
    assert m, stdout
    return [float(x) for x in m.groups()]


def fake(directory, *args, env=None, stderr_tty=False, timeout=300):
    all_env = {"MATMUL_FAKE_LOG": os.path.join(directory, "calls.log")}
    all_env.update(env or {})
    if not stderr_tty:
        return run([FAKE_PROGRAM, *args], cwd=directory, env=all_env, timeout=timeout)
    leader, follower = pty.openpty()
    try:
        p = subprocess.run([FAKE_PROGRAM, *args], cwd=directory, env={**os.environ, **all_env},
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=follower,
                           timeout=timeout, text=True)
        os.close(follower)
        follower = None
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        p.stderr = b"".join(chunks).decode(errors="replace").replace("\r\n", "\n")
        return p
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)


class Verification(unittest.TestCase):
    def test_all_seven_ok_on_opencl_with_kernel_times(self):
        with scratch() as d:
            p = run([PROGRAM, "480", "--no-open", "--verify", "--quiet", "--json=run.json"],
                    cwd=d, timeout=300)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stderr, "")
            lines = p.stdout.split("\n\n", 2)[-1].splitlines()
            self.assertEqual(lines, [f"{label}: ok" for label in LABELS])
            # Kernel-only times from the runtime's events: inside each end-to-end interval.
            with open(os.path.join(d, "run.json")) as f:
                records = json.load(f)["measurements"]
            for m in records[:7]:
                (kernel,), (whole,) = m["kernel_ms"], m["end_to_end_ms"]
                self.assertTrue(0 < kernel <= whole, (m["label"], kernel, whole))

    def test_a_kernel_that_writes_nothing_fails(self):
        # The fake hands back the buffers of the run before, as a real allocator may: without a
        # poisoned result buffer, the earlier algorithm's result would pass for this one's.
        with scratch() as d:
            p = fake(d, "480", "--no-open", "--verify",
                     env={"MATMUL_FAKE_SILENT_KERNEL": "mnozenjeMatrica2_6"})
            self.assertEqual(p.returncode, 3, p.stderr)
            verdicts = dict(VERIFY_LINE.fullmatch(l).group(1, 2)
                            for l in p.stdout.rstrip("\n").split("\n")[-7:])
            self.assertEqual([label for label, v in verdicts.items() if v != "ok"],
                             ["algoritam 26 (podjela 2*6)"])
            self.assertIn("; 230400 wrong elements", verdicts["algoritam 26 (podjela 2*6)"])
            with open(os.path.join(d, "calls.log")) as f:
                calls = f.read().splitlines()
            # The timed runs upload nothing into their result buffer; the verification run does.
            uploads = [c for c in calls if c.startswith("memcpy d") and c.endswith("HostToDevice")]
            self.assertEqual(len(uploads), 7 * 2 + 7 * 3)

    def test_a_wrong_kernel_is_named_with_its_first_element_and_count(self):
        with scratch() as d:
            index = 25 * 480 + 345
            p = fake(d, "480", "--no-open", "--verify",
                     env={"MATMUL_FAKE_WRONG_KERNEL": "mnozenjeMatrica2_2",
                          "MATMUL_FAKE_WRONG_INDEX": str(index)})
            self.assertEqual(p.returncode, 3, p.stderr)
            verdicts = [VERIFY_LINE.fullmatch(l) for l in p.stdout.rstrip("\n").split("\n")[-7:]]
            self.assertTrue(all(verdicts), p.stdout)
            self.assertEqual([v.group(1) for v in verdicts], LABELS)
            wrong = {v.group(1): v for v in verdicts if v.group(2) != "ok"}
            self.assertEqual(list(wrong), ["algoritam 22 (podjela 2*2)"])
            v = wrong["algoritam 22 (podjela 2*2)"]
            self.assertEqual((v.group(3), v.group(4), v.group(7)), ("25", "345", "1"))
            self.assertEqual(int(v.group(5)) ^ 1, int(v.group(6)))


class RepeatsAndData(unittest.TestCase):
    def test_repeats_put_the_median_in_the_summary_json_and_csv(self):
        with scratch() as d:
            p = fake(d, "480", "--no-open", "--repeat=3", "--seed=7", "--json=out.json",
                     "--csv=out.csv", "--verify")
            self.assertEqual(p.returncode, 0, p.stderr)
            times = summary_times(p.stdout)
            with open(os.path.join(d, "out.json")) as f:
                doc = json.load(f)
            run_facts = doc["run"]
            self.assertEqual((run_facts["n"], run_facts["seed"], run_facts["repeat"]), (480, 7, 3))
            self.assertEqual(run_facts["backend"], "fake")
            for key in ("version", "device", "vendor", "driver_version", "driver_cuda_version",
                        "runtime_version", "compute_units",
                        "clock_mhz", "date"):
                self.assertIn(key, run_facts)
            records = doc["measurements"]
            self.assertEqual([m["slot"] for m in records], list(range(8)))
            for m, shown in zip(records, times):
                self.assertEqual(len(m["end_to_end_ms"]), 3)
                self.assertAlmostEqual(statistics.median(m["end_to_end_ms"]),
                                       m["end_to_end_ms_median"], places=4)
                self.assertAlmostEqual(m["end_to_end_ms_median"], shown, delta=6e-6)
                self.assertLessEqual(m["end_to_end_ms_min"], m["end_to_end_ms_median"])
                self.assertLessEqual(m["end_to_end_ms_median"], m["end_to_end_ms_max"])
                self.assertAlmostEqual(m["end_to_end_ms_mean"],
                                       statistics.mean(m["end_to_end_ms"]), places=4)
                self.assertAlmostEqual(m["end_to_end_ms_stddev"],
                                       statistics.stdev(m["end_to_end_ms"]), places=4)
            for m in records[:7]:
                self.assertEqual(len(m["kernel_ms"]), 3)
                # A kernel's time lies inside its end-to-end interval, sample for sample.
                for kernel, whole in zip(m["kernel_ms"], m["end_to_end_ms"]):
                    self.assertTrue(0 < kernel <= whole, (m["label"], kernel, whole))
                for median, rate in ((m["end_to_end_ms_median"], m["gops_end_to_end"]),
                                     (m["kernel_ms_median"], m["gops_kernel"])):
                    expected = 2 * 480 ** 3 / (median * 1e6)
                    self.assertAlmostEqual(rate / expected, 1, delta=1e-6)
                self.assertEqual(m["block"], [16, 16, 1])
                self.assertEqual(m["verdict"], "ok")
            self.assertEqual(records[2]["grid"], [5, 30, 1])
            self.assertEqual(records[5]["shared_bytes"], 15360)
            self.assertIsNone(records[7]["verdict"])

            with open(os.path.join(d, "out.csv"), newline="") as f:
                rows = list(csv.DictReader(f))
            self.assertEqual(len(rows), 8)
            for row, m in zip(rows, records):
                # Every field of the JSON has its column, written as the JSON writes it.
                for field in ("end_to_end_ms_mean", "kernel_ms_max", "run_memory_bytes",
                              "run_platform", "run_schema_version"):
                    self.assertIn(field, row)
                self.assertEqual(float(row["end_to_end_ms_mean"]), m["end_to_end_ms_mean"])
                self.assertEqual(row["label"], m["label"])
                self.assertAlmostEqual(float(row["end_to_end_ms_median"]),
                                       m["end_to_end_ms_median"], delta=1e-3)
                self.assertEqual(len(row["end_to_end_ms_samples"].split()), 3)
            self.assertEqual(rows[0]["label"], "algoritam 1 (bez dijeljene memorije)")

            # Each measurement ran three times, each launch with its kernel time read after it,
            # and each GPU algorithm once more, untimed, for verification.
            with open(os.path.join(d, "calls.log")) as f:
                calls = f.read().splitlines()
            self.assertEqual(sum(c.startswith("launch mnozenjeMatrica1_5 ") for c in calls), 4)
            self.assertEqual(sum(c == "lastKernelTime" for c in calls), 21)
            self.assertEqual(sum(c == "cutCreateTimer" for c in calls), 31)

    def test_csv_fields_are_quoted_as_rfc_4180_says(self):
        name = 'fake, the "quoted" one'
        with scratch() as d:
            p = fake(d, "480", "--no-open", "--csv=out.csv", "--quiet",
                     env={"MATMUL_FAKE_DEVICE_NAME": name})
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "out.csv"), newline="") as f:
                text = f.read()
            self.assertTrue(text.endswith("\r\n"))
            with open(os.path.join(d, "out.csv"), newline="") as f:
                rows = list(csv.DictReader(f))
            self.assertEqual(len(rows), 8)
            self.assertEqual({r["device"] for r in rows}, {name})
            self.assertEqual(rows[0]["label"], "algoritam 1 (bez dijeljene memorije)")

    def test_default_run_is_unchanged(self):
        with scratch() as d:
            p = fake(d, "480")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stderr, "")
            self.assertTrue(SUMMARY.fullmatch(p.stdout), p.stdout)
            with open(os.path.join(d, "calls.log")) as f:
                self.assertEqual(f.read().splitlines(), expected_calls())
            with scratch() as e:
                q = fake(e, "480", "--repeat=1")
                self.assertEqual(SUMMARY.fullmatch(q.stdout) is not None, True)
                with open(os.path.join(e, "calls.log")) as f:
                    self.assertEqual(f.read().splitlines(), expected_calls())

    def test_details_table(self):
        with scratch() as d:
            p = fake(d, "480", "--no-open", "--details", "--repeat=2")
            self.assertEqual(p.returncode, 0, p.stderr)
            table = p.stdout.split("\n\n", 2)[-1].splitlines()
            self.assertTrue(table[0].startswith("algorithm"), table)
            self.assertEqual(len(table), 9)
            for line, label in zip(table[1:], LABELS + ["CPU"]):
                self.assertTrue(line.startswith(label), line)
                self.assertRegex(line, r" 2 -$")
                # End to end and kernel-only on a GPU row; the host product has no kernel time.
                figures = re.findall(r" (\d+\.\d{3}) ms ", line[len(label):])
                self.assertEqual(len(figures), 1 if label == "CPU" else 2, line)
                if label == "CPU":
                    self.assertRegex(line[len(label):], r"\A +\d+\.\d{3} ms +- ")


class Promises(unittest.TestCase):
    def test_an_even_number_of_repeats_gives_the_mean_of_the_middle_two(self):
        with scratch() as d:
            p = fake(d, "480", "--no-open", "--repeat=4", "--json=run.json")
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "run.json")) as f:
                records = json.load(f)["measurements"]
            for m, shown in zip(records, summary_times(p.stdout)):
                middle = sorted(m["end_to_end_ms"])[1:3]
                self.assertAlmostEqual(m["end_to_end_ms_median"], sum(middle) / 2, places=3)
                # Within the summary's five decimals and a float's precision.
                self.assertAlmostEqual(shown, sum(middle) / 2, delta=6e-6 + 2e-7 * shown)

    def test_the_seed_reproduces_the_inputs_and_another_changes_them(self):
        # The element that the fake makes wrong shows its expected value: the inputs' product.
        def expected_value(directory, seed):
            p = fake(directory, "480", "--no-open", "--verify", f"--seed={seed}",
                     env={"MATMUL_FAKE_WRONG_KERNEL": "mnozenjeMatrica1",
                          "MATMUL_FAKE_WRONG_INDEX": "1234"})
            self.assertEqual(p.returncode, 3, p.stderr)
            return VERIFY_LINE.fullmatch(p.stdout.rstrip("\n").split("\n")[-7]).group(6)

        with scratch() as d:
            first, again, other = (expected_value(d, s) for s in (5, 5, 6))
            self.assertEqual(first, again)
            self.assertNotEqual(first, other)

    def test_a_data_file_that_cannot_be_written_fails_with_the_summary_kept(self):
        # Room for the page and its bars, not for the JSON.
        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        with scratch() as d:
            env = {**os.environ, "MATMUL_FAKE_LOG": os.path.join(d, "calls.log")}
            p = subprocess.run([FAKE_PROGRAM, "480", "--no-open", "--json=run.json"], cwd=d,
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=300,
                               preexec_fn=small_files)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(messages(p.stderr),
                             "matmul-bench: cannot write run.json: File too large\n")
            self.assertTrue(SUMMARY.fullmatch(p.stdout), p.stdout)
            self.assertFalse(os.path.exists(os.path.join(d, "run.json")))
            self.assertFalse(os.path.exists(os.path.join(d, "run.json.part")))

    def test_the_page_opens_only_with_a_display_and_without_no_open(self):
        with scratch() as d:
            bin_dir = os.path.join(d, "bin")
            os.mkdir(bin_dir)
            marker = os.path.join(d, "opened")
            stub = os.path.join(bin_dir, "xdg-open")
            with open(stub, "w") as f:
                f.write(f"#!/bin/sh\necho \"$1\" >> {marker}\n")
            os.chmod(stub, 0o755)
            path = bin_dir + os.pathsep + os.environ.get("PATH", "")
            cases = [({"DISPLAY": ":0"}, [], True), ({"WAYLAND_DISPLAY": "wayland-0"}, [], True),
                     ({"DISPLAY": ":0"}, ["--no-open"], False), ({}, [], False)]
            for display, options, opens in cases:
                with self.subTest(display=display, options=options):
                    if os.path.exists(marker):
                        os.remove(marker)
                    work = os.path.join(d, "work")
                    os.makedirs(work, exist_ok=True)
                    p = subprocess.run([FAKE_PROGRAM, "480", *options], cwd=work,
                                       env={"PATH": path, **display}, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True, timeout=300)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    # The viewer starts without being waited for: give it a moment, until its
                    # line is written (the shell creates the file before it writes to it).
                    for _ in range(50):
                        if os.path.exists(marker) and os.path.getsize(marker) > 0:
                            break
                        time.sleep(0.1)
                    if opens:
                        with open(marker) as f:
                            self.assertEqual(f.read(), "izlaz.html\n")
                    else:
                        time.sleep(0.3)
                        self.assertFalse(os.path.exists(marker))


class Messages(unittest.TestCase):
    def test_malformed_values_are_refused_before_anything_runs(self):
        cases = [("--repeat=0", "--repeat"), ("--repeat=x", "--repeat"),
                 ("--repeat=101", "--repeat"), ("--repeat=+3", "--repeat"),
                 ("--repeat= 3", "--repeat"), ("--seed=-1", "--seed"),
                 ("--seed=4294967296", "--seed"), ("--json=", "--json"), ("--csv=", "--csv"),
                 ("--device=x", "--device"), ("--device=9", "--device"),
                 ("--backend=", "--backend"), ("--cache=warm", "--cache"),
                 ("--cache=", "--cache"), ("--cache=Cold", "--cache")]
        for option, name in cases:
            with self.subTest(option=option), scratch() as d:
                p = fake(d, "480", option)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, "")
                self.assertRegex(p.stderr, rf"\Amatmul-bench: invalid value '.*' for {name}[ :].+\n\Z")
                self.assertEqual(os.listdir(d), [], "something ran")

    def test_help_version_and_devices(self):
        with scratch() as d:
            p = run([PROGRAM, "--help"], cwd=d)
            self.assertEqual(p.returncode, 0)
            for word in ("--verify", "--repeat=K", "--json=FILE", "--list-devices", "izlaz.html",
                         "exit status"):
                self.assertIn(word, p.stdout)
            p = run([PROGRAM, "--version"], cwd=d)
            self.assertRegex(p.stdout, r"\Amatmul-bench \d+\.\d+\.\d+\nbackends: "
                                       r"(cuda \(CUDA runtime \d+\.\d+\), )?opencl\n\Z")
            p = run([PROGRAM, "--list-devices"], cwd=d, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertRegex(p.stdout, r"(?m)^0: (cuda|opencl): .+ \| vendor .+ \| driver .+$")
            count = len(re.findall(r"(?m)^\d+: ", p.stdout))
            p = run([PROGRAM, "480", f"--device={count}"], cwd=d, timeout=60)
            self.assertEqual(p.returncode, 2)
            self.assertIn(f"invalid value '{count}' for --device", p.stderr)
            self.assertEqual(os.listdir(d), [])

    def test_list_devices_and_device_indices_follow_the_backend(self):
        with scratch() as d:
            everything = run([PROGRAM, "--list-devices"], cwd=d, timeout=60)
            rows = re.findall(r"(?m)^(\d+): (cuda|opencl): ", everything.stdout)
            for backend in ("cuda", "opencl"):
                with self.subTest(backend=backend):
                    p = run([PROGRAM, "--list-devices", f"--backend={backend}"], cwd=d,
                            timeout=60)
                    mine = [(i, b) for i, b in rows if b == backend]
                    self.assertEqual(re.findall(r"(?m)^(\d+): (cuda|opencl): ", p.stdout), mine)
                    self.assertEqual(p.returncode, 0 if mine else 1, p.stderr)
                    self.assertNotIn("opencl: " if backend == "cuda" else "(cuda: ", p.stdout)
            # A device of the other backend is refused with how many the asked one has.
            other = {"cuda": "opencl", "opencl": "cuda"}
            index, backend = rows[0]
            count = sum(1 for _, b in rows if b == other[backend])
            p = run([PROGRAM, "480", f"--device={index}", f"--backend={other[backend]}"], cwd=d,
                    timeout=60)
            self.assertEqual(p.returncode, 2)
            article = {"cuda": "a CUDA", "opencl": "an OpenCL"}[backend]
            many = {0: "no devices", 1: "1 device"}.get(count, f"{count} devices")
            self.assertEqual(p.stderr, f"matmul-bench: invalid value '{index}' for --device: "
                                       f"device {index} is {article} device, and "
                                       f"--backend={other[backend]} has {many} (see "
                                       f"--list-devices)\n")
            self.assertEqual(sorted(os.listdir(d)), [])

    def test_progress_on_a_terminal_and_in_a_log_and_not_when_quiet(self):
        with scratch() as d:
            p = fake(d, "480", "--no-open", stderr_tty=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            lines = p.stderr.splitlines()
            # A line per measurement, then where the page is, then the answer.
            self.assertEqual(len(lines), 10, p.stderr)
            self.assertEqual(lines[8], f"matmul-bench: the page is {os.path.realpath(d)}/izlaz.html")
            self.assertRegex(lines[9], r"\Amatmul-bench: the fastest: GPU\d+ \(mnozenjeMatrica")
            self.assertRegex(lines[2], r"\A\[3/8\] algoritam 16 \(podjela 1\*6\) \.\.\. \d+\.\d{3} ms\Z")
            # The host product, announced with its estimate from its first columns.
            self.assertRegex(lines[7], r"\A\[8/8\] CPU, the host product: about \d+(\.\d)? s a "
                                       r"run at N = 480 \.\.\. \d+\.\d{3} ms\Z")
            q = fake(d, "480", "--no-open", "--quiet", stderr_tty=True)
            self.assertEqual(q.stderr, "")
            # Off a terminal, in a run given an option: whole lines, one per measurement as it
            # ends, and the host product's announcement before it starts; nothing else changes.
            r = fake(d, "480", "--no-open")
            self.assertEqual(r.stderr, "")
            measured = [line for line in r.progress if re.search(r"\d+\.\d{3} ms$", line)]
            self.assertEqual(len(measured), 8, r.progress)
            self.assertRegex(measured[2], r"\Amatmul-bench: \[3/8\] algoritam 16 \(podjela 1\*6\) "
                                          r"\d+\.\d{3} ms\Z")
            announced = r.progress.index(measured[7]) - 1
            self.assertRegex(r.progress[announced], r"\Amatmul-bench: \[8/8\] CPU, the host "
                                                    r"product: about \d+(\.\d)? s a run at N = "
                                                    r"480 \.\.\.\Z")
            self.assertFalse([line for line in r.progress if re.search(r"[\x00-\x1f]", line)])
            # Nothing from the plain command (a size word at most) or with --quiet.
            for args in (["480"], ["480", "--no-open", "--quiet"]):
                quiet = fake(d, *args)
                self.assertEqual((quiet.progress, quiet.stderr), ([], ""), args)


class Refusals(unittest.TestCase):
    def test_options_that_shape_another_are_refused_without_it(self):
        # Held here whatever --help lists: an option that only shapes another's work, given
        # without it, or two that say one thing, end the run before it starts, in one line that
        # names both, with status 2 and nothing written.
        cases = [(["--gpu-arch=sm_86"], "--gpu-arch", "--gpu-view"),
                 (["--gpu-arch=sm_75", "--ceilings"], "--gpu-arch", "--gpu-view"),
                 (["--rows=1-2"], "--rows", "--explore"),
                 (["--cold", "--cache=both"], "--cold", "--cache")]
        for words, option, other in cases:
            with self.subTest(words=words), scratch() as d:
                p = run([FAKE_PROGRAM, "--size=96", "--no-open", *words], cwd=d)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(len(p.stderr.strip().splitlines()), 1, p.stderr)
                self.assertIn(option, p.stderr)
                self.assertIn(other, p.stderr)
                self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main()
