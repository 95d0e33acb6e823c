"""Endurance on PoCL: one process that takes ten samples of every measurement must not need
more memory than one that takes one. A leak of a measurement's three device buffers would add
about 185 MiB at N = 480 over the 70 extra runs; the margin allowed is a tenth of that. Both
runs are verified, so the extra runs are also right."""
import os
import subprocess
import unittest

from support import PROGRAM, scratch
from test_whole_runs import LABELS

MARGIN_KIB = 18 * 1024


def peak_of(args, cwd):
    """Runs args; returns (status, stdout, stderr, maximum resident set in KiB)."""
    with open(os.path.join(cwd, "out"), "w+") as out, open(os.path.join(cwd, "err"), "w+") as err:
        child = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            _, status, usage = os.wait4(child.pid, 0)
        except BaseException:
            child.kill()
            raise
        out.seek(0)
        err.seek(0)
        return os.waitstatus_to_exitcode(status), out.read(), err.read(), usage.ru_maxrss


class Endurance(unittest.TestCase):
    def test_ten_repeats_need_no_more_memory_than_one(self):
        peaks = {}
        with scratch() as d:
            for repeat in (1, 10):
                status, out, err, peak = peak_of(
                    ["timeout", "600", PROGRAM, "480", "--no-open", "--verify", "--quiet",
                     "--seed=11", f"--repeat={repeat}"], d)
                self.assertEqual(status, 0, err)
                self.assertEqual(out.rstrip("\n").split("\n")[-7:],
                                 [f"{label}: ok" for label in LABELS], f"--repeat={repeat}")
                peaks[repeat] = peak
        print(f"\npeak resident set (KiB): one repeat {peaks[1]}, ten repeats {peaks[10]}")
        self.assertLessEqual(peaks[10], peaks[1] + MARGIN_KIB, peaks)


if __name__ == "__main__":
    unittest.main()
