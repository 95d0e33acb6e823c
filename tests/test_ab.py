"""tools/ab: two builds measured alternately and compared by their rounds. A build against
itself under a load that changes between rounds is never called slower or faster; a build made
slower on purpose in one kernel (the recording fake computing that kernel's product more than
once) is called slower in that kernel alone, with status 1."""
import importlib.machinery
import importlib.util
import os
import re
import signal
import subprocess
import sys
import unittest

from support import BUILD, FAKE_PROGRAM, PROGRAM, SOURCE, run, scratch

sys.path.insert(0, os.path.join(SOURCE, "tools"))
from matmul_report import paired  # noqa: E402

AB = os.path.join(SOURCE, "tools", "ab")
_spec = importlib.util.spec_from_loader("ab_tool", importlib.machinery.SourceFileLoader(
    "ab_tool", AB))
ab_tool = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ab_tool)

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


def rounds_of(base, new, steps=None):
    """Rounds of ABBA/BAAB runs from per-round BASE and NEW times, with the load of each of the
    four runs (a factor on its time) given per round, steady by default."""
    out = []
    for i, (b, n) in enumerate(zip(base, new)):
        load = (steps or {}).get(i, (1, 1, 1, 1))
        order = ("B", "N", "N", "B") if i % 2 == 0 else ("N", "B", "B", "N")
        times = {"B": [], "N": []}
        for side, factor in zip(order, load):
            times[side].append((b if side == "B" else n) * factor)
        out.append((tuple(times["B"]), tuple(times["N"])))
    return out


class PairedStatistics(unittest.TestCase):
    def test_reach_interval_and_order(self):
        self.assertEqual(paired.least_p(5), 1 / 16)
        self.assertEqual(paired.least_p(6), 1 / 32)
        self.assertEqual(paired.rounds_to_reach(), 8)  # 2 / 2^8 < 0.01 <= 2 / 2^7
        # Sign test: 2 P(B <= 0) = 2/64 <= 0.05 < 2 P(B <= 1) = 14/64 for 6 pairs.
        self.assertEqual(paired.interval_rank(6), 1)
        self.assertEqual(paired.interval_rank(5), 0)
        self.assertEqual(paired.ratio_interval([1.0, 1.1, 0.9, 1.2, 1.05, 0.95]), (0.9, 1.2))
        orders = ab_tool.orders(4, 1)
        self.assertEqual([o[0] for o in orders[:2]], [orders[0][0], orders[0][1]])
        self.assertTrue(all(o[0] == o[3] != o[1] == o[2] for o in orders), orders)
        self.assertEqual({o[0] for o in orders}, {"BASE", "NEW"})

    def test_a_step_in_the_load_within_each_round_cancels(self):
        # The load doubles between the two middle runs of every round: each build has one run
        # under it, so the round's ratio is exact.
        for change in (1.0, 1.1, 0.9):
            base = [1.0 + 0.01 * i for i in range(12)]
            new = [b * change for b in base]
            rounds = rounds_of(base, new, {i: (1, 1, 2, 2) for i in range(12)})
            self.assertTrue(all(abs(paired.round_ratio(b, n) - change) < 1e-12
                                for b, n in rounds))

    def test_verdicts(self):
        base = [1.0, 1.3, 0.8, 1.1, 1.25, 0.9, 1.05, 1.2, 0.85, 1.15, 0.95, 1.02]
        noise = [1.003, 0.998, 1.001, 0.999, 1.002, 0.997, 1.0, 1.001, 0.999, 1.002, 0.998, 1.0]
        cases = [
            # change, load steps per round, threshold, verdict
            (1.2, {}, 5, "slower"),
            (1 / 1.2, {}, 5, "faster"),
            (1.1, {}, 5, "slower"),
            (1.2, {}, 25, "no change"),
            (1.0, {}, 5, "no change"),
            # A load that comes within the first run of a few rounds only is set aside.
            (1.0, {2: (1.5, 1, 1, 1), 7: (1, 1, 1, 1.6)}, 5, "no change"),
            # A load that lands on NEW's first run of every round (BAAB rounds and ABBA alike)
            # moves every ratio by sqrt(1.3): every round drifts alike, none is set aside, and
            # the allowance (half the drift) keeps it from a verdict.
            (1.0, {i: ((1, 1.3, 1, 1) if i % 2 == 0 else (1.3, 1, 1, 1)) for i in range(12)},
             5, "inconclusive"),
        ]
        for change, steps, threshold, verdict in cases:
            with self.subTest(change=change, steps=steps, threshold=threshold):
                rounds = rounds_of(base, [b * change * e for b, e in zip(base, noise)], steps)
                found, reason, test, ratio = paired.paired_verdict(rounds, threshold)
                self.assertEqual(found, verdict, (reason, test, ratio))
                self.assertIn("drift allowance", test)
                if steps and len(steps) < 12:
                    self.assertIn(f"{len(steps)} of 12 rounds set aside", reason)

    def test_the_verdict_at_a_p_just_under_and_just_over_the_threshold(self):
        # Six rounds, NEW 20 % slower in every one but where said: the exact signed-rank test
        # gives p = 2 / 64 = 0.031 with all six slower (under 0.05: slower), and p = 4 / 64 =
        # 0.063 with the smallest change the other way (over it: no verdict), the median ratio
        # past the threshold in both.
        base = [1.0, 1.3, 0.8, 1.1, 1.25, 0.9]
        for changes, verdict, p in [([1.20, 1.21, 1.22, 1.23, 1.24, 1.25], "slower", "0.0312"),
                                    ([0.999, 1.21, 1.22, 1.23, 1.24, 1.25], "inconclusive",
                                     "0.0625")]:
            with self.subTest(changes=changes):
                rounds = rounds_of(base, [b * c for b, c in zip(base, changes)])
                found, reason, test, ratio = paired.paired_verdict(rounds, 5)
                self.assertEqual(found, verdict, (reason, test, ratio))
                self.assertIn(f"p = {p}", test)
                self.assertGreater(ratio, 1.05)

    def test_too_few_rounds(self):
        base = [1.0, 1.1, 1.2, 0.9, 1.05]
        verdict, reason, test, _ = paired.paired_verdict(
            rounds_of(base, [2 * b for b in base]), 5)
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
            self.assertIn("| new / base (median of the rounds) |", p.stdout)
            # Each build wrote two JSONs per round, in ABBA or BAAB order.
            files = sorted(os.listdir(os.path.join(d, "out")))
            self.assertEqual(sum(f.startswith("base-") for f in files), 40, files)
            self.assertEqual(sum(f.startswith("new-") for f in files), 40, files)
            rounds = [line for line in p.stderr.splitlines() if line.startswith("[round ")]
            orders = [line.split("] ")[1].split(" (")[0].split() for line in rounds]
            self.assertEqual(len(orders), 20)
            self.assertTrue(all(o in (["B", "N", "N", "B"], ["N", "B", "B", "N"])
                                for o in orders), orders)
            # From the second round on, the time left at the pace so far.
            self.assertTrue(all(re.search(r" \(about \d+ s left\)$", line) for line in rounds[1:]),
                            rounds)
            self.assertNotIn("left", rounds[0])

    def test_a_kernel_made_slower_is_called_slower_alone(self):
        with scratch() as d:
            p = self.ab(d, SAME, SLOWED, 20, Load())
            self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
            found = verdicts(p.stdout)
            slower = [label for label, v in found.items() if v.split(" (")[0] == "slower"]
            self.assertEqual(len(slower), 1, p.stdout)
            self.assertIn("(podjela 2*2)", slower[0])
            self.assertIn("1 slower: ", p.stdout)

    def test_too_few_rounds_and_bad_arguments(self):
        with scratch() as d:
            p = self.ab(d, SAME, SAME, 4)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            # Four rounds, or fewer kept: never enough for p < 0.05.
            self.assertTrue(all(v.startswith("inconclusive (") and
                                re.search(r"[1-4] rounds can show at best p = 0\.(12|25|5)", v)
                                for v in verdicts(p.stdout).values()), p.stdout)
            p = self.ab(d, SAME, SAME, 4, None, "--strict")
            self.assertEqual(p.returncode, 2, p.stderr)  # --out is not empty any more
            self.assertIn("is not empty", p.stderr)
        for args, message in (([FAKE_PROGRAM, "/nonexistent"], "no matmul-bench program there"),
                              ([FAKE_PROGRAM, FAKE_PROGRAM, "--repeat=3"],
                               "give --per-run=K for K samples a run"),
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
