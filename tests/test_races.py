"""Race freedom under Oclgrind: every kernel runs with --data-races --uninitialized at a small N
with several tile steps (its first and last work-groups only above QUICK_ABOVE), and any error
Oclgrind logs fails the test (its exit status does not
reflect them). PoCL runs the work-items of a group one after another, so a missing barrier gives
right answers there; the fixture, the tiled kernel with one barrier left out, shows the check
catches it."""
import os
import shutil
import unittest

from support import KERNEL_CHECK, SOURCE, registered, run, scratch


def small_sizes():
    """A small N per registered kernel: the least multiple of its smallest N with at least two
    tile steps and two blocks (mnozenjeMatrica2_2: 64, mnozenjeMatrica3_3: 96)."""
    sizes = []
    for kernel, rows, cols, smallest in registered():
        n = smallest
        while n // 16 < 2 or (n // rows) * (n // cols) < 2:
            n += smallest
        sizes.append((kernel, n))
    return sizes


# Above this N only the first and the last work-group run (Oclgrind's --quick), and the result
# is not compared (the others are not computed): the widest ladder kernel, whose smallest N is
# 480, took five minutes in full and ten under load. Races inside a work-group and reads of
# uninitialised memory show in any group; the kernel's result is checked in full elsewhere.
QUICK_ABOVE = 256


def oclgrind_log(directory, kernel, n, *extra):
    """Runs kernel-check under Oclgrind; returns (process, log text)."""
    log = os.path.join(directory, f"{kernel}.log")
    quick = ["--quick"] if n > QUICK_ABOVE else []
    p = run(["oclgrind", *quick, "--data-races", "--uninitialized", "--log", log, KERNEL_CHECK,
             kernel, str(n), "--backend=opencl", *(["--launch-only"] if quick else []), *extra],
            timeout=600)
    text = open(log).read() if os.path.exists(log) else ""
    return p, text


def tiled_without_its_last_barrier():
    """The tiled kernel's source with the barrier that ends each tile step removed."""
    with open(os.path.join(SOURCE, "kernels", "tiled.cl")) as f:
        text = f.read()
    products = text.index("MM_WRITTEN_OUT")
    cut = text.index("MM_BARRIER();", products)
    return text[:cut] + "/* barrier left out */" + text[cut + len("MM_BARRIER();"):]


class Races(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # ./test installs Oclgrind: without it this suite must fail, not pass by skipping.
        assert shutil.which("oclgrind"), "oclgrind is not installed"

    def test_every_kernel_is_race_free_and_reads_nothing_uninitialised(self):
        with scratch() as d:
            for kernel, n in small_sizes():
                with self.subTest(kernel=kernel, n=n):
                    p, log = oclgrind_log(d, kernel, n)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    word = "launched" if n > QUICK_ABOVE else "ok"
                    self.assertEqual(p.stdout, f"{word} {kernel} {n}\n")
                    self.assertEqual(log.strip(), "", log[:2000])

    def test_check_catches_a_missing_barrier(self):
        with scratch() as d:
            fixture = os.path.join(d, "missing_barrier.cl")
            with open(fixture, "w") as f:
                f.write(tiled_without_its_last_barrier())
            p, log = oclgrind_log(d, "mnozenjeMatrica11", 32, f"--source={fixture}")
            self.assertNotEqual(log.strip(), "")
            self.assertIn("data race at local memory", log)


if __name__ == "__main__":
    unittest.main()
