"""Endurance: twenty whole runs at N = 480 on PoCL, one after another, each with --verify. Every
run must end with status 0 and seven correct results, and the peak memory (maximum resident
set) must not grow from run to run."""
import os
import subprocess
import unittest

from support import PROGRAM, scratch
from test_whole_runs import LABELS

RUNS = 20


def run_measured(args, cwd):
    """Runs args; returns (status, stdout, stderr, maximum resident set in KiB)."""
    with open(os.path.join(cwd, "out"), "w+") as out, open(os.path.join(cwd, "err"), "w+") as err:
        child = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            _, status, usage = os.wait4(child.pid, 0)
        except BaseException:
            child.kill()
            raise
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return child.returncode, out.read(), err.read(), usage.ru_maxrss


class Endurance(unittest.TestCase):
    def test_twenty_runs(self):
        peaks = []
        with scratch() as d:
            for i in range(RUNS):
                status, out, err, peak = run_measured(
                    ["timeout", "300", PROGRAM, "480", "--no-open", "--verify", "--quiet"], d)
                self.assertEqual(status, 0, f"run {i + 1}: {err}")
                self.assertEqual(out.rstrip("\n").split("\n")[-7:],
                                 [f"{label}: ok" for label in LABELS], f"run {i + 1}")
                peaks.append(peak)
        print(f"\npeak resident set per run (KiB): {peaks}")
        first, last = peaks[:5], peaks[-5:]
        # Noise of a few pages is allowed; growth with the number of runs is not.
        self.assertLessEqual(max(last), max(first) * 1.05 + 1024, peaks)


if __name__ == "__main__":
    unittest.main()
