"""Every kernel against the host product through kernel-check: the program's inputs and
full-range inputs whose sums wrap, at N = 480 and 960 and at the smallest N each region allows."""
import math
import os
import re
import unittest

from support import FAKE_PROGRAM, KERNEL_CHECK, SOURCE, opencl_devices, registered, run, scratch


def kernel_check(*args, timeout=300):
    return run([KERNEL_CHECK, *map(str, args), "--backend=opencl"], timeout=timeout)


def member_source(directory, kernel):
    """A shared-sum member's one-line source file, not registered; returns its path."""
    path = os.path.join(directory, f"{kernel}.cl")
    with open(path, "w") as f:
        f.write(f"MM_SHARED_SUM_KERNEL({kernel}, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16)\n")
    return path


class KernelsEqualHostProduct(unittest.TestCase):
    def test_every_kernel_at_every_size(self):
        for kernel, rows, cols, smallest in registered():
            self.assertEqual(smallest, math.lcm(rows, cols), kernel)
            for n in sorted({smallest, *(n for n in (480, 960) if n % smallest == 0)}):
                for inputs in ([], ["--full-range"]):
                    with self.subTest(kernel=kernel, n=n, inputs=inputs):
                        p = kernel_check(kernel, n, "--seed=12345", *inputs)
                        self.assertEqual((p.returncode, p.stdout), (0, f"ok {kernel} {n}\n"),
                                         p.stderr)

    def test_every_kernel_on_both_opencl_runtimes(self):
        # After the project's set-up the loader lists PoCL and Intel's runtime for CPUs: each
        # kernel at its smallest N and at 480 on each, with inputs whose sums wrap.
        devices = opencl_devices()
        vendors = {v for _, _, v in devices}
        self.assertTrue(any("Intel" in v for v in vendors) and len(devices) >= 2, devices)
        for index, name, vendor in devices:
            for kernel, _, _, smallest in registered():
                for n in sorted({smallest, *(n for n in (480,) if n % smallest == 0)}):
                    with self.subTest(device=f"{index} {vendor}", kernel=kernel, n=n):
                        p = kernel_check(kernel, n, "--seed=99", "--full-range",
                                         f"--device={index}")
                        self.assertEqual((p.returncode, p.stdout), (0, f"ok {kernel} {n}\n"),
                                         p.stderr)

    def test_a_size_past_the_huge_page_threshold(self):
        # From 8 MiB a CPU device's buffers sit on huge pages: N = 1456 is the first multiple
        # of 16 past it (1456 x 1456 x 4 bytes = 8.1 MiB).
        p = kernel_check("mnozenjeMatrica11", 1456, "--seed=5", timeout=600)
        self.assertEqual((p.returncode, p.stdout), (0, "ok mnozenjeMatrica11 1456\n"), p.stderr)

    def test_sizes_the_region_does_not_divide_are_refused(self):
        cases = [("mnozenjeMatrica1_6", 480 + 16, "16x96"), ("mnozenjeMatrica1_5", 96, "16x80"),
                 ("mnozenjeMatrica3_3", 32, "48x48"), ("mnozenjeMatrica2_2", 48, "32x32"),
                 ("mnozenjeMatrica1", 8, "16x16")]
        for kernel, n, region in cases:
            with self.subTest(kernel=kernel, n=n):
                p = kernel_check(kernel, n)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, "")
                self.assertEqual(p.stderr, f"kernel-check: N = {n} is not a multiple of the "
                                           f"{region} region of {kernel}\n")
        for args in (["mnozenjeMatrica9", 480], ["mnozenjeMatrica1", "0480x"],
                     ["mnozenjeMatrica1", 0], ["mnozenjeMatrica1", 480, "--seed=-1"]):
            with self.subTest(args=args):
                p = kernel_check(*args)
                self.assertEqual(p.returncode, 2, p.stdout)
                self.assertTrue(p.stderr.startswith("kernel-check: "), p.stderr)

    def test_time_gives_the_best_kernel_only_time_and_its_rate(self):
        p = kernel_check("mmLadderRegisters", 192, "--time")
        self.assertEqual(p.returncode, 0, p.stderr)
        m = re.fullmatch(r"ok mmLadderRegisters 192\ntime mmLadderRegisters 192: ([\d.]+) ms "
                         r"kernel-only, ([\d.]+) GOP/s, ([\d.]+) GMAC/s\n", p.stdout)
        self.assertTrue(m, p.stdout)
        ms, gops, gmacs = float(m.group(1)), float(m.group(2)), float(m.group(3))
        self.assertGreater(ms, 0)
        # 2 N^3 operations (N^3 multiply-adds) in that time, to the printed digits.
        slack = 0.002 + 192 ** 3 / 1e6 * (0.0005 / ms ** 2)
        self.assertAlmostEqual(gops, 2 * 192 ** 3 / (ms * 1e6), delta=2 * slack)
        self.assertAlmostEqual(gmacs, 192 ** 3 / (ms * 1e6), delta=slack)

    def test_options_come_from_one_table_with_the_programs_device_rows(self):
        p = run([KERNEL_CHECK, "--help"])
        self.assertEqual(p.returncode, 0, p.stderr)
        for option in ("--seed=S", "--full-range", "--time", "--backend=auto|", "--device=K",
                       "--source=FILE", "--region=RxC", "--params=tiles|strides", "--resources",
                       "--list", "-h, --help"):
            self.assertIn("  " + option, p.stdout)
        program = run([FAKE_PROGRAM, "--help"]).stdout
        backend_line = next(line for line in program.splitlines() if "--backend=" in line)
        self.assertIn(backend_line.split()[0], p.stdout)
        # The same refusals as the program's, under the tool's name.
        for args, message in (
                (["--backend=metal"], "invalid value 'metal' for --backend (expected auto, "),
                (["--device=x"], "invalid value 'x' for --device (expected a device index)"),
                (["--seed=1", "--seed=2"], "--seed is given twice; give it once"),
                (["--sed=3"], "unknown option '--sed=3'; did you mean --seed=3?"),
                (["--time=1"], "--time takes no value (given '1')"),
                (["--region"], "--region needs a value (see --help)")):
            with self.subTest(args=args):
                p = run([KERNEL_CHECK, "mnozenjeMatrica1", "48", *args])
                self.assertEqual(p.returncode, 2, p.stdout)
                self.assertTrue(p.stderr.startswith("kernel-check: " + message), p.stderr)
                self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
        # A value may be the next word, as in the program.
        p = run([KERNEL_CHECK, "mnozenjeMatrica1", "48", "--seed", "7", "--backend", "opencl"])
        self.assertEqual((p.returncode, p.stdout), (0, "ok mnozenjeMatrica1 48\n"), p.stderr)

    def test_a_wrong_kernel_is_reported_with_its_first_element_and_count(self):
        # The naive kernel off by one in every element of C.
        with open(os.path.join(SOURCE, "kernels", "naive.cl")) as f:
            broken = f.read().replace("= (int)sum;", "= (int)(sum + 1u);")
        self.assertIn("sum + 1u", broken)
        with scratch() as d:
            fixture = os.path.join(d, "off_by_one.cl")
            with open(fixture, "w") as f:
                f.write(broken)
            p = kernel_check("mnozenjeMatrica1", 48, f"--source={fixture}")
            self.assertEqual(p.returncode, 1, p.stderr)
            m = re.fullmatch(r"mismatch mnozenjeMatrica1 48: wrong: first at row 0, column 0: "
                             r"got (-?\d+), expected (-?\d+); 2304 wrong elements\n", p.stdout)
            self.assertTrue(m, p.stdout)
            self.assertEqual(int(m.group(1)), int(m.group(2)) + 1)

    def test_an_unregistered_member_runs_from_its_source_with_its_region(self):
        # A 4x4 member has more row bands than any registered one: every array of the scheme
        # must follow its R, or rows 48 to 63 of each block go wrong.
        with scratch() as d:
            member = member_source(d, "trialMatrica4_4")
            for n, inputs in ((64, []), (192, ["--full-range"])):
                with self.subTest(n=n, inputs=inputs):
                    p = kernel_check("trialMatrica4_4", n, f"--source={member}",
                                     "--region=64x64", *inputs)
                    self.assertEqual((p.returncode, p.stdout), (0, f"ok trialMatrica4_4 {n}\n"),
                                     p.stderr)
            p = kernel_check("trialMatrica4_4", 96, f"--source={member}", "--region=64x64")
            self.assertEqual(p.returncode, 2)
            self.assertIn("is not a multiple of the 64x64 region", p.stderr)
            p = kernel_check("trialMatrica4_4", 64, f"--source={member}")
            self.assertEqual(p.returncode, 2)
            self.assertIn("needs --source=FILE and --region=RxC", p.stderr)
            p = kernel_check("mnozenjeMatrica2_2", 64, f"--source={member}", "--region=64x64")
            self.assertEqual(p.returncode, 2)
            self.assertIn("mnozenjeMatrica2_2 is registered", p.stderr)

    def test_a_member_past_the_shared_memory_limit_does_not_build(self):
        # 7 x 7 + 7 + 1 = 57 planes of 1 KiB, more than a block may declare.
        with scratch() as d:
            member = member_source(d, "trialMatrica7_7")
            p = kernel_check("trialMatrica7_7", 112, f"--source={member}", "--region=112x112")
            self.assertEqual(p.returncode, 1, p.stdout)
            self.assertEqual(p.stdout, "")
            self.assertIn("the shared arrays of trialMatrica7_7 exceed MM_STATIC_SHARED_LIMIT "
                          "(48 KiB)", p.stderr)


if __name__ == "__main__":
    unittest.main()


class Names(unittest.TestCase):
    def test_kernel_check_takes_every_name_an_algorithm_has(self):
        cases = [("33", "mnozenjeMatrica3_3", 48), ("GPU33", "mnozenjeMatrica3_3", 48),
                 ("gpu33", "mnozenjeMatrica3_3", 48), ("obicni", "mnozenjeMatrica1", 16),
                 ("L5", "mmLadderCacheBlocked", 96), ("105", "mmLadderCacheBlocked", 96),
                 ("mnozenjeMatrica3_3", "mnozenjeMatrica3_3", 48)]
        for name, kernel, n in cases:
            with self.subTest(name=name):
                p = run([KERNEL_CHECK, name, str(n), "--backend=opencl"])
                self.assertEqual((p.returncode, p.stdout), (0, f"ok {kernel} {n}\n"), p.stderr)
