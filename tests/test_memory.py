"""kernel-check --memory: the kernel run under Oclgrind with the counting plugin, its requests
costed as a GPU would serve them. Small kernels whose figures are worked out on paper
(tests/memory_kernels.cl) under both memory models, and every registered kernel's words per
multiply-add against its traffic model."""
import os
import re
import unittest
from fractions import Fraction

from support import KERNEL_CHECK, SOURCE, registered, run, scratch

CASES = os.path.join(SOURCE, "tests", "memory_kernels.cl")
SITE = re.compile(r"  (\S+):(\d+) (load from|store to) (\w+) \((global|shared)\): (\d+) requests, "
                  r"(\S+) (sectors|segments|wavefronts) per request"
                  r"(?: \(fewest (\S+)(?: sectors)?\), (\S+) bytes moved per request)?")
WORDS = re.compile(r"  (global|shared) words per multiply-add: (\d+)(?:/(\d+))?(?: \(\S+\))? "
                   r"loaded(?: \(model (\S+)\))?, .* stored")


def counted(kernel, n, *extra):
    """{model: {(op, array): [(requests, per request, fewest, bytes) of each site]}} and
    {model: {space: (words loaded per multiply-add, the model's)}} from kernel-check --memory
    --memory-model=all."""
    p = run([KERNEL_CHECK, kernel, str(n), "--memory", "--memory-model=all", *extra],
            timeout=600)
    assert p.returncode == 0, p.stderr
    assert p.stdout.count("\nmemory ") + p.stdout.startswith("memory ") == 2, p.stdout
    sites, words, model = {}, {}, None
    for line in p.stdout.splitlines():
        if line.startswith("memory "):
            model = line.split(" under ")[1].split(":")[0]
            sites[model], words[model] = {}, {}
        elif m := SITE.fullmatch(line):
            key = ("load" if m[3] == "load from" else "store", m[4])
            sites[model].setdefault(key, []).append(
                (int(m[6]), float(m[7]), float(m[9]) if m[9] else None,
                 float(m[10]) if m[10] else None))
        elif m := WORDS.fullmatch(line):
            assert m[1] not in words[model], line
            words[model][m[1]] = (Fraction(int(m[2]), int(m[3] or 1)),
                                  float(m[4]) if m[4] else None)
    return sites, words


# kernel, site, then per model: sectors (or segments) per request, the fewest sectors the bytes
# fit in, bytes moved per request (global); wavefronts per request (shared). The warp: lanes
# 0-15 read row ty = 0, lanes 16-31 row ty = 1; under cc1x each half-warp is a request.
GLOBAL = [
    # kernel               nvidia: sectors fewest bytes    cc1x: segments fewest bytes
    ("globalOneWord", (1, 1, 32), (1, 1, 32)),
    ("globalConsecutive", (4, 4, 128), (1, 2, 64)),
    # words 1-32: sectors 0-4; half-warps: one 128-byte segment, then a 64 and a 32
    ("globalMisaligned", (5, 4, 160), (1.5, 2, 112)),
    ("globalStride2", (8, 4, 256), (1, 2, 128)),
    ("globalStride32", (32, 4, 1024), (16, 2, 512)),
]
SHARED = [
    # kernel, site: wavefronts under nvidia, under cc1x
    ("sharedOneWord", ("load", "S"), 1, 1),
    ("sharedConsecutive", ("load", "S"), 1, 1),
    ("sharedConsecutive", ("store", "S"), 1, 1),
    ("sharedStride2", ("load", "S"), 2, 2),
    ("sharedStride16", ("load", "S"), 16, 16),
    # 32 banks: all in bank 0; 16 banks, a half-warp: 16 words in bank 0
    ("sharedStride32", ("load", "S"), 32, 16),
    ("sharedPadded", ("load", "S"), 1, 1),
    # each word read by two threads: one wavefront; one broadcast word per cc1x step: two
    ("sharedPairs", ("load", "S"), 1, 2),
    # T[tx][ty]: word 16 tx + ty, banks 0, 16 (and 1, 17) with 8 words each; 16 banks: one
    ("sharedTransposedWrite", ("store", "T"), 8, 16),
    ("sharedTransposedWrite", ("load", "T"), 1, 1),
]
N = 32  # 2 x 2 work-groups of 8 warps; the first and the last are counted


class Rules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.results = {}
        for kernel in sorted({c[0] for c in GLOBAL + SHARED}):
            cls.results[kernel] = counted(kernel, N, f"--source={CASES}", "--region=16x16")[0]

    def test_global_requests_in_sectors_and_in_segments(self):
        for kernel, nvidia, cc1x in GLOBAL:
            for model, figures, requests in (("nvidia", nvidia, 16), ("cc1x", cc1x, 32)):
                with self.subTest(kernel=kernel, model=model):
                    got = self.results[kernel][model][("load", "A")]
                    self.assertEqual(got, [(requests, *map(float, figures))])

    def test_shared_requests_in_wavefronts(self):
        for kernel, site, nvidia, cc1x in SHARED:
            for model, wavefronts, requests in (("nvidia", nvidia, 16), ("cc1x", cc1x, 32)):
                with self.subTest(kernel=kernel, site=site, model=model):
                    got = self.results[kernel][model][site]
                    self.assertEqual(got, [(requests, float(wavefronts), None, None)])

    def test_the_store_of_c_two_rows_of_sixteen_words(self):
        got = self.results["globalOneWord"]
        self.assertEqual(got["nvidia"][("store", "C")], [(16, 4.0, 4.0, 128.0)])
        self.assertEqual(got["cc1x"][("store", "C")], [(32, 1.0, 2.0, 64.0)])


class TrafficModel(unittest.TestCase):
    def test_every_registered_kernel_moves_the_words_its_model_says(self):
        """Counted at the smallest N and twice it: words(N) = model + e / N, where e / N is
        what is done once per element of C (its store, and the shared-sum kernels' read of each
        sum from Cs for it), which the model leaves out. The constant part equals the model."""
        for kernel, rows, cols, smallest in registered():
            with self.subTest(kernel=kernel):
                n1, n2 = smallest, 2 * smallest
                w1, w2 = counted(kernel, n1)[1]["nvidia"], counted(kernel, n2)[1]["nvidia"]
                for space in ("global", "shared"):
                    (a, model), (b, _) = w1[space], w2[space]
                    constant = (n2 * b - n1 * a) / (n2 - n1)
                    per_element = (a - constant) * n1
                    self.assertEqual(constant, Fraction(model).limit_denominator(100000),
                                     (space, a, b, model))
                    self.assertIn(per_element, (0, 1), (space, a, b))


class Refused(unittest.TestCase):
    def test_without_oclgrind_the_option_is_refused_in_one_line(self):
        with scratch() as d:
            p = run([KERNEL_CHECK, "mnozenjeMatrica11", "32", "--memory"],
                    env={"PATH": d}, cwd=d)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stdout, "")
        self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
        self.assertIn("kernel-check: --memory: counting needs Oclgrind", p.stderr)

    def test_an_unknown_model_is_refused(self):
        p = run([KERNEL_CHECK, "mnozenjeMatrica11", "32", "--memory", "--memory-model=amd"])
        self.assertEqual(p.returncode, 2)
        self.assertIn("nvidia, cc1x", p.stderr)


if __name__ == "__main__":
    unittest.main()
