"""Every kernel against the host product through kernel-check: the program's inputs and
full-range inputs whose sums wrap, at N = 480 and 960 and at the smallest N each region allows."""
import math
import os
import re
import unittest

from support import KERNEL_CHECK, SOURCE, registered, run, scratch


def kernel_check(*args, timeout=300):
    return run([KERNEL_CHECK, *map(str, args), "--backend=opencl"], timeout=timeout)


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


if __name__ == "__main__":
    unittest.main()
