"""Whole runs of the program on the recording fake: the exact call sequence of the driver and of
every measurement, and for each checked call an injected failure that must end the process with
that check's message (its file and line), status 1 and nothing on standard output."""
import glob
import json
import os
import re
import unittest

from support import FAKE_PROGRAM, SOURCE, run, scratch

N = 480
BYTES = N * N * 4
FAIL_CODE = 7

# Kernel, grid and integer arguments of each row at N = 480, in table order.
ROWS_480 = [
    ("mnozenjeMatrica1", 30, 30, "480 480 480"),
    ("mnozenjeMatrica11", 30, 30, "30"),
    ("mnozenjeMatrica1_6", 5, 30, "30"),
    ("mnozenjeMatrica1_5", 6, 30, "30"),
    ("mnozenjeMatrica2_2", 15, 15, "30"),
    ("mnozenjeMatrica2_6", 5, 15, "30"),
    ("mnozenjeMatrica3_3", 10, 10, "30"),
]


def expected_calls():
    seq = []
    for _ in "ABC":
        seq += [f"mallocHost {BYTES}", "deviceSynchronize"]
    seq += ["getLastError", "deviceSynchronize"]
    for row, (kernel, gx, gy, ints) in enumerate(ROWS_480):
        timer = row + 1
        d = [f"d{3 * row + i}" for i in (1, 2, 3)]
        seq += ["cutCreateTimer", f"cutStartTimer {timer}"]
        for _ in d:
            seq += [f"malloc {BYTES}", "deviceSynchronize"]
        seq += [f"memcpy {d[0]} <- h1 {BYTES} HostToDevice", "deviceSynchronize",
                f"memcpy {d[1]} <- h2 {BYTES} HostToDevice", "deviceSynchronize",
                f"launch {kernel} grid {gx}x{gy}x1 block 16x16x1 args {' '.join(d)} {ints}",
                f"memcpy h3 <- {d[2]} {BYTES} DeviceToHost", "getLastError", "deviceSynchronize"]
        seq += [f"free {x}" for x in d]
        seq += [f"cutStopTimer {timer}", f"cutGetTimerValue {timer}"]
    cpu_timer = len(ROWS_480) + 1
    seq += ["cutCreateTimer", f"cutStartTimer {cpu_timer}", "getLastError", "deviceSynchronize",
            f"cutStopTimer {cpu_timer}", f"cutGetTimerValue {cpu_timer}"]
    seq += ["freeHost h1", "freeHost h2", "freeHost h3"]
    return seq


def check_line(path, snippet):
    with open(os.path.join(SOURCE, path)) as f:
        found = [i + 1 for i, line in enumerate(f) if snippet in line]
    assert len(found) == 1, f"{snippet!r} is not on exactly one line of {path}: {found}"
    return found[0]


def message(kind, path, snippet):
    line = check_line(path, snippet)
    if kind == "cuda":
        return f"Cuda error in file '{path}' in line {line} : fake error {FAIL_CODE}.\n"
    if kind == "launch":
        return (f"Cuda error: greska tokom izvrsavanja in file '{path}' in line {line} : "
                f"fake error {FAIL_CODE}.\n")
    return f"Cut error in file '{path}' in line {line}.\n"


INPUTS, HARNESS, CPU = "host/run/inputs.cpp", "host/harness.cpp", "host/cpu_product.cpp"
SAMPLE = "host/run/sample.cpp"
CEILINGS_FILE = "host/ceilings/ceilings.cpp"
CACHE_FLUSH = "host/cold/cache_flush.cpp"

# Every checked call site: the call that fails (the n-th log line starting with a prefix, or the
# line after it: the synchronisation its check makes), the check's kind, file and text, and the
# options of the run when the site needs them. A check in host/ that no row names fails
# test_every_check_site_has_a_case.
DETAILS = ("--details",)
VERIFY = ("--verify",)
CEILINGS = ("--ceilings",)
# A device whose clock the backend reads around each launch, as CUDA's: an "env:" item is an
# environment variable of the run, not an option.
CLOCKED = ("env:MATMUL_FAKE_KERNEL_CLOCKS=1500",)
COLD = ("--cold", "env:MATMUL_FAKE_CACHE_BYTES=6291456")
SITES = [
    (("mallocHost", 1, 0), "cuda", INPUTS, "(&in.A), bytes)"),
    (("mallocHost", 1, 1), "cuda", INPUTS, "(&in.A), bytes)"),
    (("mallocHost", 2, 0), "cuda", INPUTS, "(&in.B), bytes)"),
    (("mallocHost", 3, 1), "cuda", INPUTS, "(&in.C), bytes)"),
    (("getLastError", 1, 0), "launch", INPUTS, "checkCudaLaunch("),
    (("getLastError", 1, 1), "launch", INPUTS, "checkCudaLaunch("),
    (("cutCreateTimer", 1, 0), "timer", HARNESS, "cutCreateTimer(&vrijeme1)"),
    (("cutStartTimer", 1, 0), "timer", HARNESS, "cutStartTimer(vrijeme1)"),
    (("malloc ", 1, 0), "cuda", HARNESS, "malloc(&d_A"),
    (("malloc ", 1, 1), "cuda", HARNESS, "malloc(&d_A"),
    (("malloc ", 2, 0), "cuda", HARNESS, "malloc(&d_B"),
    (("malloc ", 3, 0), "cuda", HARNESS, "malloc(&d_C"),
    (("memcpy d1", 1, 0), "cuda", HARNESS, "memcpy(d_A, A"),
    (("memcpy d2", 1, 0), "cuda", HARNESS, "memcpy(d_B, B"),
    (("memcpy d2", 1, 1), "cuda", HARNESS, "memcpy(d_B, B"),
    (("launch ", 1, 0), "launch", HARNESS, "checkCudaLaunch("),
    (("memcpy h3", 1, 0), "launch", HARNESS, "checkCudaLaunch("),
    (("getLastError", 2, 0), "launch", HARNESS, "checkCudaLaunch("),
    (("getLastError", 2, 1), "launch", HARNESS, "checkCudaLaunch("),
    (("cutStopTimer", 1, 0), "timer", HARNESS, "cutStopTimer(vrijeme1)"),
    (("launch mnozenjeMatrica3_3", 1, 0), "launch", HARNESS, "checkCudaLaunch("),
    (("cutCreateTimer", 8, 0), "timer", CPU, "cutCreateTimer(&vrijeme)"),
    (("cutStartTimer", 8, 0), "timer", CPU, "cutStartTimer(vrijeme)"),
    (("getLastError", 9, 0), "launch", CPU, "checkCudaLaunch("),
    (("getLastError", 9, 1), "launch", CPU, "checkCudaLaunch("),
    (("cutStopTimer", 8, 0), "timer", CPU, "cutStopTimer(vrijeme)"),
    (("lastKernelTime", 1, 0), "cuda", HARNESS, "lastKernelTime(kernelMs)", DETAILS),
    (("lastKernelTime", 1, 1), "cuda", HARNESS, "lastKernelTime(kernelMs)", DETAILS),
    (("memcpy d6 <- ?", 1, 0), "cuda", HARNESS, "memcpy(d_C, initialC", VERIFY),
    (("memcpy d6 <- ?", 1, 1), "cuda", HARNESS, "memcpy(d_C, initialC", VERIFY),
    # The probes of --ceilings, which run before the first measurement: the integer probe's
    # buffers are d1 (in words) and d2 (in vectors), the triad's three d3 to d5.
    (("malloc ", 1, 0), "cuda", CEILINGS_FILE, "malloc(&out, bytes)", CEILINGS),
    (("launch mmProbeIntegerMad", 1, 0), "launch", CEILINGS_FILE, "checkCudaLaunch(", CEILINGS),
    (("lastKernelTime", 1, 0), "cuda", CEILINGS_FILE, "lastKernelTime(&ms)", CEILINGS),
    (("free d1", 1, 0), "cuda", CEILINGS_FILE, "free(out)", CEILINGS),
    (("launch mmProbeIntegerMadVectors", 1, 0), "launch", CEILINGS_FILE, "checkCudaLaunch(",
     CEILINGS),
    (("free d2", 1, 0), "cuda", CEILINGS_FILE, "free(out)", CEILINGS),
    (("malloc ", 3, 0), "cuda", CEILINGS_FILE, "malloc(&a, bytes)", CEILINGS),
    (("malloc ", 4, 0), "cuda", CEILINGS_FILE, "malloc(&b, bytes)", CEILINGS),
    (("malloc ", 5, 1), "cuda", CEILINGS_FILE, "malloc(&c, bytes)", CEILINGS),
    (("free d3", 1, 0), "cuda", CEILINGS_FILE, "free(a)", CEILINGS),
    (("free d4", 1, 0), "cuda", CEILINGS_FILE, "free(b)", CEILINGS),
    (("free d5", 1, 1), "cuda", CEILINGS_FILE, "free(c)", CEILINGS),
    # The working-set sweep's buffer, after the shared probe's: its first working set.
    (("malloc ", 7, 0), "cuda", CEILINGS_FILE, "malloc(&buffer, std::size_t(bytes))", CEILINGS),
    (("free d7", 1, 0), "cuda", CEILINGS_FILE, "free(buffer)", CEILINGS),
    (("lastKernelClock", 1, 0), "cuda", SAMPLE, "lastKernelClock(&clock)", DETAILS + CLOCKED),
    # --cold: the flush buffers written once, then a flush before each sample's launch, the
    # interval stopped before it and a second one started after it.
    (("launch mmProbeTriad", 1, 0), "launch", CACHE_FLUSH, "checkCudaLaunch(", COLD),
    (("launch mmProbeTriad", 4, 0), "launch", CACHE_FLUSH, "checkCudaLaunch(", COLD),
    (("resetPersistingCache", 1, 0), "cuda", CACHE_FLUSH, "resetPersistingCache()", COLD),
    (("cutStopTimer", 1, 0), "timer", HARNESS, "cutStopTimer(interval)", COLD),
    (("cutCreateTimer", 2, 0), "timer", HARNESS, "cutCreateTimer(&interval)", COLD),
    (("cutStartTimer", 2, 0), "timer", HARNESS, "cutStartTimer(interval)", COLD),
    (("lastKernelClock", 1, 0), "cuda", CEILINGS_FILE, "lastKernelClock(&mhz)",
     CEILINGS + CLOCKED),
]


def call_index(calls, prefix, occurrence, offset):
    """The 1-based number of the call to fail."""
    seen = 0
    for i, line in enumerate(calls):
        if line.startswith(prefix):
            seen += 1
            if seen == occurrence:
                return i + 1 + offset
    raise AssertionError(f"no call {occurrence} starting with {prefix!r}")


class FakeRuns(unittest.TestCase):
    def fake_run(self, directory, fail_at=None, options=()):
        env = {"MATMUL_FAKE_LOG": os.path.join(directory, "calls.log"),
               "MATMUL_FAKE_FAIL_CODE": str(FAIL_CODE)}
        if fail_at is not None:
            env["MATMUL_FAKE_FAIL_AT"] = str(fail_at)
        for item in options:
            if item.startswith("env:"):
                key, value = item[4:].split("=", 1)
                env[key] = value
        options = [o for o in options if not o.startswith("env:")]
        p = run([FAKE_PROGRAM, str(N), "--no-open", *options], cwd=directory, env=env,
                timeout=120)
        with open(os.path.join(directory, "calls.log")) as f:
            return p, f.read().splitlines()

    def test_call_sequence_of_driver_and_measurements(self):
        with scratch() as d:
            p, calls = self.fake_run(d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stderr, "")
            self.assertTrue(p.stdout.startswith("\nvremena\nobicni="), p.stdout)
            self.assertEqual(calls, expected_calls())

    def test_failed_checked_call_ends_the_run_with_its_message(self):
        baselines = {(): expected_calls()}
        for (prefix, occurrence, offset), kind, path, snippet, *options in SITES:
            options = tuple(options[0]) if options else ()
            if options not in baselines:
                with scratch() as d:
                    p, baselines[options] = self.fake_run(d, options=options)
                    self.assertEqual(p.returncode, 0, p.stderr)
            calls = baselines[options]
            at = call_index(calls, prefix, occurrence, offset)
            with self.subTest(call=calls[at - 1], number=at, options=options), scratch() as d:
                p, log = self.fake_run(d, at, options)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr, message(kind, path, snippet))
                self.assertEqual(p.stdout, "")
                self.assertEqual(log[:at], calls[:at - 1] + [calls[at - 1] + " !failed"])
                self.assertFalse(os.path.exists(os.path.join(d, "izlaz.html")))

    def test_a_failed_call_in_a_run_that_writes_data_costs_one_measurement(self):
        # The run's middle call fails: inside algorithm 15's measurement. Alone, the run goes on
        # with the rest; with the device lost (every later call fails too), it stops there. Either
        # way the JSON asked for holds what was completed and the failed one marked, and the
        # status is 1.
        options = ("--json=run.json", "--details")
        with scratch() as d:
            p, calls = self.fake_run(d, options=options)
            self.assertEqual(p.returncode, 0, p.stderr)
        at = len(calls) // 2
        self.assertTrue(calls[at - 1].startswith(("memcpy", "malloc", "launch")), calls[at - 1])
        for lost in (False, True):
            extra = ("env:MATMUL_FAKE_FAIL_ON=1",) if lost else ()
            with self.subTest(lost=lost), scratch() as d:
                p, log = self.fake_run(d, at, options + extra)
                self.assertEqual(p.returncode, 1, p.stderr)
                with open(os.path.join(d, "run.json")) as f:
                    ms = json.load(f)["measurements"]
                failed = [m for m in ms if m["failed"]]
                first = failed[0]
                self.assertEqual(first["label"], "algoritam 15 (podjela 1*5)")
                self.assertRegex(first["failed"], r"^Cuda error.* : fake error 7\.$")
                self.assertIn(first["failed"] + "\n", p.stderr)
                self.assertIsNone(first["gops_end_to_end"])
                before = ms[:ms.index(first)]
                self.assertTrue(before and all(m["failed"] is None and m["gops_end_to_end"]
                                               for m in before))
                after = ms[ms.index(first) + 1:]
                if lost:
                    self.assertTrue(all(m["failed"].startswith("not measured: the device "
                                                               "stopped answering") for m in after))
                    self.assertIn("the run stops and writes what it completed", p.stderr)
                else:
                    self.assertTrue(all(m["failed"] is None and m["gops_end_to_end"]
                                        for m in after), after)
                self.assertRegex(p.stdout, r"\nalgoritam 15 \(podjela 1\*5\) +failed: Cuda error")
                self.assertIn(f"{len(failed)} measurement{'s' if len(failed) > 1 else ''} "
                              "failed (algoritam 15", p.stderr)
                self.assertTrue(os.path.exists(os.path.join(d, "izlaz.html")))
                # The failed measurement's device buffers are released all the same.
                if not lost:
                    allocated = [c for c in log if c.startswith("malloc ") and "!" not in c]
                    freed = {c.split(" ")[1] for c in log if c.startswith("free ")}
                    self.assertEqual(len(freed), len(allocated))

    def test_every_check_site_has_a_case(self):
        covered = {(site[2], check_line(site[2], site[3])) for site in SITES}
        found = set()
        for path in sorted(glob.glob(os.path.join(SOURCE, "host", "**", "*.cpp"), recursive=True)):
            rel = os.path.relpath(path, SOURCE)
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    if re.search(r"\bcheck(Cuda|CudaLaunch|Timer)\(", line):
                        found.add((rel, number))
        self.assertTrue(found)
        self.assertEqual(sorted(found - covered), [], "check sites without a failure case")

    def test_buffers_are_released_in_allocation_order(self):
        with scratch() as d:
            p, calls = self.fake_run(d, options=("--repeat=2", "--verify"))
            self.assertEqual(p.returncode, 0, p.stderr)
        # Two timed runs and one verification run of each of the seven.
        runs = 3 * 7
        allocated = [f"h{i}" for i in (1, 2, 3)] + [f"d{i}" for i in range(1, 3 * runs + 1)]
        released = [c.split(" ")[1] for c in calls if c.startswith(("free ", "freeHost "))]
        self.assertEqual(released, allocated[3:] + allocated[:3])
        # Each measurement releases its three device buffers before the next one allocates.
        for first in range(1, 3 * runs, 3):
            last_free = calls.index(f"free d{first + 2}")
            self.assertTrue(all(not c.startswith("malloc ") for c in calls[
                calls.index(f"free d{first}"):last_free]))

    def test_failed_final_releases_are_not_examined(self):
        calls = expected_calls()
        for prefix in ("freeHost h1", "freeHost h3"):
            with self.subTest(release=prefix), scratch() as d:
                p, _ = self.fake_run(d, call_index(calls, prefix, 1, 0))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn("   CPU=", p.stdout)


if __name__ == "__main__":
    unittest.main()
