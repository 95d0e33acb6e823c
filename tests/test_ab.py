"""tools/ab: two builds measured alternately and compared by their rounds. A build against
itself under a load that changes between rounds is never called slower or faster; a build made
slower on purpose in one kernel (the recording fake computing that kernel's product more than
once) is called slower in that kernel alone, with status 1."""
import math
import os
import signal
import subprocess
import sys
import unittest

from support import BUILD, FAKE_PROGRAM, PROGRAM, SOURCE, run, scratch

sys.path.insert(0, os.path.join(SOURCE, "tools"))
from matmul_report import paired  # noqa: E402

AB = os.path.join(SOURCE, "tools", "ab")
PYTHON = "/usr/bin/python3"
# The fake computes every launch's product itself, so that its times are work the machine's load
# slows; one kernel of the slowed build does twice as much of it.
SAME = {"MATMUL_FAKE_COMPUTE": "1"}
SLOWED = {"MATMUL_FAKE_COMPUTE": "1,mnozenjeMatrica2_2=2"}
# At 256 a launch's work (17 M multiply-adds) is long beside the scheduler's slices, so that a
# loaded two-core machine's preemptions do not drown a twofold slowdown (at 128 they did).
OPTIONS = ["--size=256", "--only=1,11,22"]


def verdicts(stdout):
    rows = [line.split(" | ") for line in stdout.splitlines()
            if line.startswith("| ") and not line.startswith("| algorithm")]
    return {r[0][2:]: r[-1].rstrip(" |") for r in rows}


class Load:
    """A busy loop on one core during the odd rounds only: started and stopped by its PID."""

    def __init__(self):
        self.loop = None

    def toggle(self, on):
        if on and self.loop is None:
            self.loop = subprocess.Popen(["sh", "-c", "while :; do :; done"])
        elif not on and self.loop is not None:
            self.stop()

    def stop(self):
        if self.loop is not None:
            self.loop.send_signal(signal.SIGKILL)
            self.loop.wait()
            self.loop = None


def wrapper(directory, name, env):
    """A program that runs the fake with env, as a build folder of its own."""
    folder = os.path.join(directory, name)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "matmul-bench")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + "".join(f"export {k}='{v}'\n" for k, v in env.items())
                + f"exec '{os.path.abspath(FAKE_PROGRAM)}' \"$@\"\n")
    os.chmod(path, 0o755)
    return folder


def ab(directory, base, new, rounds, load=None, *options):
    """tools/ab of two build folders into directory/out; with load, a busy loop during its odd
    rounds."""
    args = [PYTHON, AB, base, new, f"--rounds={rounds}", "--out",
            os.path.join(directory, "out"), *options]
    if load is None:
        return run(args, timeout=600)
    # The load changes between rounds: on while tools/ab runs its odd rounds.
    stderr = []
    with subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as p:
        try:
            for line in p.stderr:
                stderr.append(line)
                if line.startswith("[round "):
                    load.toggle(int(line.split()[1].split("/")[0]) % 2 == 1)
            stdout = p.stdout.read()
            p.wait(timeout=600)
        finally:
            load.stop()
            if p.poll() is None:
                p.kill()
    return subprocess.CompletedProcess(args, p.returncode, stdout, "".join(stderr))


class PairedStatistics(unittest.TestCase):
    def test_reach_interval_and_verdicts_by_hand(self):
        self.assertEqual(paired.least_p(5), 1 / 16)
        self.assertEqual(paired.least_p(6), 1 / 32)
        self.assertEqual(paired.rounds_to_reach(), 8)  # 2 / 2^8 < 0.01 <= 2 / 2^7
        # Sign test: 2 P(B <= 0) = 2/64 <= 0.05 < 2 P(B <= 1) = 14/64 for 6 pairs.
        self.assertEqual(paired.interval_rank(6), 1)
        self.assertEqual(paired.interval_rank(5), 0)
        self.assertEqual(paired.ratio_interval([1.0, 1.1, 0.9, 1.2, 1.05, 0.95]), (0.9, 1.2))
        base = [1.0, 1.3, 0.8, 1.1, 1.25, 0.9, 1.05, 1.2, 0.85, 1.15]
        drifting = [b * r for b, r in zip(base, [1.19, 1.2, 1.21, 1.2, 1.18, 1.22, 1.2, 1.19,
                                                   1.21, 1.2])]
        # The drift within each side is wide; the pairs' ratios are not.
        self.assertEqual(paired.paired_verdict(base, drifting, 5)[0], "slower")
        self.assertEqual(paired.paired_verdict(drifting, base, 5)[0], "faster")
        # Within a threshold wider than the change: no change that counts.
        self.assertEqual(paired.paired_verdict(base, drifting, 25)[0], "no change")
        same = [b * r for b, r in zip(base, [1.001, 0.999, 1.002, 0.998, 1.0, 1.001, 0.999,
                                             1.0, 1.002, 0.998])]
        self.assertEqual(paired.paired_verdict(base, same, 5)[0], "no change")
        # Significant and past the threshold, but within the noise of the pairs' ratios.
        wide = [0.95, 1.4, 1.06, 1.065, 1.08, 1.07, 1.055, 1.085, 1.072, 1.077]
        self.assertEqual(paired.paired_verdict([1.0] * 10, wide, 5)[0], "inconclusive")
        self.assertLess(paired.p_value([math.log(r) for r in wide]), 0.05)
        verdict, reason, test, _ = paired.paired_verdict(base[:5], drifting[:5], 5)
        self.assertEqual((verdict, test), ("inconclusive", "-"))
        self.assertEqual(reason, "5 rounds can show at best p = 0.06; take --rounds=8 or more")


class ABRuns(unittest.TestCase):
    def ab(self, directory, base_env, new_env, rounds, load=None, *extra):
        base, new = wrapper(directory, "base", base_env), wrapper(directory, "new", new_env)
        return ab(directory, base, new, rounds, load, *OPTIONS, *extra)

    def test_a_build_against_itself_under_changing_load_has_no_change(self):
        with scratch() as d:
            p = self.ab(d, SAME, SAME, 20, Load())
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            found = verdicts(p.stdout)
            self.assertEqual(len(found), 3, p.stdout)
            for label, verdict in found.items():
                self.assertNotIn(verdict.split(" (")[0], ("slower", "faster"), (label, p.stdout))
            self.assertIn("paired signed-rank p =", p.stdout)
            # The ratio column says it is the pairs' median, not the ratio of the medians.
            self.assertIn("| new / base (median of the pairs) |", p.stdout)
            # Each build wrote one JSON per round.
            files = sorted(os.listdir(os.path.join(d, "out")))
            self.assertEqual(sum(f.startswith("base-") for f in files), 20, files)
            self.assertEqual(sum(f.startswith("new-") for f in files), 20, files)

    def test_a_kernel_made_slower_is_called_slower_alone(self):
        with scratch() as d:
            p = self.ab(d, SAME, SLOWED, 20, Load())
            self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
            found = verdicts(p.stdout)
            slower = [label for label, v in found.items() if v == "slower"]
            self.assertEqual(len(slower), 1, p.stdout)
            self.assertIn("(podjela 2*2)", slower[0])
            self.assertIn("1 slower: ", p.stdout)

    def test_too_few_rounds_and_bad_arguments(self):
        with scratch() as d:
            p = self.ab(d, SAME, SAME, 4)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertTrue(all(v.startswith("inconclusive (4 rounds can show at best p = 0.12")
                                for v in verdicts(p.stdout).values()), p.stdout)
            p = self.ab(d, SAME, SAME, 4, None, "--strict")
            self.assertEqual(p.returncode, 2, p.stderr)  # --out is not empty any more
            self.assertIn("is not empty", p.stderr)
        for args, message in (([FAKE_PROGRAM, "/nonexistent"], "no matmul-bench program there"),
                              ([FAKE_PROGRAM, FAKE_PROGRAM, "--repeat=3"],
                               "--repeat is tools/ab's own to set"),
                              ([FAKE_PROGRAM, FAKE_PROGRAM, "480"], "'480' is not an option")):
            with self.subTest(args=args), scratch() as d:
                p = run([PYTHON, AB, *args, "--out", os.path.join(d, "o")])
                self.assertEqual(p.returncode, 2, p.stdout)
                self.assertIn(message, p.stderr)


class OnPocl(unittest.TestCase):
    """Real runs of one build on PoCL at 480, with a busy loop on one core that comes and goes."""

    def test_two_runs_with_the_load_in_the_first_only_are_never_slower_or_faster(self):
        for repeat in (3, 5):
            with self.subTest(repeat=repeat), scratch() as d:
                paths = []
                for loaded in (True, False):
                    load = Load()
                    load.toggle(loaded)
                    try:
                        path = os.path.join(d, f"run-{loaded}.json")
                        p = run([PROGRAM, "480", f"--repeat={repeat}", "--no-open", "--quiet",
                                 "--only=11,22,33", f"--json={path}"], cwd=d, timeout=600)
                    finally:
                        load.stop()
                    self.assertEqual(p.returncode, 0, p.stderr)
                    paths.append(path)
                for base, new in (paths, reversed(paths)):
                    c = run([PYTHON, os.path.join(SOURCE, "tools", "report"), "--compare", base,
                             new], timeout=300)
                    self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
                    for label, verdict in verdicts(c.stdout).items():
                        self.assertNotIn(verdict.split(" (")[0], ("slower", "faster"),
                                         (label, c.stdout))

    def test_the_build_against_itself_under_changing_load_in_20_rounds(self):
        with scratch() as d:
            p = ab(d, BUILD, BUILD, 20, Load(), "--only=11,22,33", "--size=480")
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            found = verdicts(p.stdout)
            self.assertEqual(len(found), 3, p.stdout)
            for label, verdict in found.items():
                self.assertNotIn(verdict.split(" (")[0], ("slower", "faster"), (label, p.stdout))


class Revisions(unittest.TestCase):
    """tools/ab given revisions: each built once from a worktree of its own into build-ab/COMMIT/
    (CUDA off here, to keep the test short), the worktree removed, the build reused."""

    def test_a_revision_is_built_once_and_its_worktree_removed(self):
        commit = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                                text=True, check=True).stdout.strip()
        folder = os.path.join(SOURCE, "build-ab", commit[:12])
        existed = os.path.exists(folder)
        env = {"MATMUL_AB_CMAKE_ARGS": "-DMATMUL_WITH_CUDA=OFF"}
        try:
            with scratch() as d:
                args = [AB, "HEAD", "HEAD", "--rounds=1", "--size=96", "--only=1"]
                first = run([*args, f"--out={d}/one"], env=env, timeout=900)
                second = run([*args, f"--out={d}/two"], env=env, timeout=300)
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertTrue(os.access(os.path.join(folder, "build", "matmul-bench"), os.X_OK))
            self.assertEqual(first.stderr.count("tools/ab: building HEAD"), 0 if existed else 1)
            self.assertNotIn("tools/ab: building", second.stderr)
            trees = subprocess.run(["git", "-C", SOURCE, "worktree", "list"],
                                   stdout=subprocess.PIPE, text=True).stdout
            self.assertEqual(len(trees.splitlines()), 1, trees)
            self.assertFalse(os.path.exists(os.path.join(folder, "src")))
        finally:
            if not existed:
                subprocess.run(["rm", "-rf", folder])

    def test_a_word_that_is_no_revision_nor_build_is_refused(self):
        p = run([AB, "no-such-revision-xyz", "HEAD", "--rounds=1"])
        self.assertEqual(p.returncode, 2)
        self.assertIn("no-such-revision-xyz: no matmul-bench program there, and no revision of "
                      "this checkout", p.stderr)
        self.assertEqual(p.stderr.count("\n"), 1, p.stderr)


if __name__ == "__main__":
    unittest.main()
