"""kernel-check --memory: the kernel run under Oclgrind with the counting plugin, its requests
costed as a GPU would serve them. Small kernels whose figures are worked out on paper
(tests/memory_kernels.cl) under both memory models, and every registered kernel's words per
multiply-add against its traffic model."""
import os
import re
import unittest
from fractions import Fraction

import csv
import json
import subprocess

from support import KERNEL_CHECK, PROGRAM, SOURCE, registered, run, scratch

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


class BuiltWithTheProgram(unittest.TestCase):
    def test_what_run_builds_brings_the_plugin(self):
        # ./run builds the program and kernel-check; kernel-check's build builds the plugin that
        # --memory and --memory-counts load, so the README's memory row works after ./run.
        build = os.path.dirname(KERNEL_CHECK)
        p = subprocess.run(["make", "-n", "-C", build, "kernel-check"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout[-2000:])
        self.assertTrue("matmul-memory-plugin.dir/build.make" in p.stdout,
                        "building kernel-check does not build the plugin")

    def test_a_missing_plugin_says_how_to_build_it(self):
        # kernel-check beside a plugin that is not there: the message names the target.
        with scratch() as d:
            copy = os.path.join(d, "kernel-check")
            with open(KERNEL_CHECK, "rb") as src, open(copy, "wb") as dst:
                dst.write(src.read())
            os.chmod(copy, 0o755)
            p = run([copy, "mnozenjeMatrica2_2", "32", "--memory"])
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertIn("which is not built: cmake --build " + d + " --target matmul-memory-plugin",
                      p.stderr)
        self.assertEqual(p.stderr.count("\n"), 1, p.stderr)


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


class ByAnyName(unittest.TestCase):
    def test_the_readmes_row_counts_a_kernel_named_by_its_summary_label(self):
        # build/kernel-check GPU33 48 --memory, as the README has it: the same counts as by the
        # kernel's own name.
        by_label = run([KERNEL_CHECK, "GPU33", "48", "--memory"], timeout=600)
        by_name = run([KERNEL_CHECK, "mnozenjeMatrica3_3", "48", "--memory"], timeout=600)
        self.assertEqual(by_label.returncode, 0, by_label.stderr)
        self.assertEqual(by_label.stdout, by_name.stdout)
        self.assertTrue(by_label.stdout.startswith("memory mnozenjeMatrica3_3 48 under nvidia"),
                        by_label.stdout)


class SiteLines(unittest.TestCase):
    """A scheme member is one line that calls its scheme's macro; kernel-check writes the macros
    out so that each site stands at the scheme's line where its access is written, not at the
    call. The counts are those of the member line compiled as it is (--source), every site at its
    line 1."""

    def test_each_members_sites_stand_at_the_line_of_their_access(self):
        with open(os.path.join(SOURCE, "kernels", "algorithms.def")) as f:
            rows = re.findall(r"^MM_ALGORITHM\((\w+), .*, \((MM_[A-Z_]+_KERNEL)((?:, [\w ]+)*)\)\)$",
                              f.read(), re.M)
        self.assertGreaterEqual(len(rows), 10, rows)
        smallest = {k: n for k, _, _, n in registered()}
        for kernel, macro, arguments in rows:
            with self.subTest(kernel=kernel), scratch() as d:
                member = os.path.join(d, "member.cl")
                with open(member, "w") as f:
                    f.write(f"{macro}({kernel}{arguments})\n")
                n = str(smallest[kernel])
                written = run([KERNEL_CHECK, kernel, n, "--memory"], timeout=600)
                folded = run([KERNEL_CHECK, kernel, n, "--memory", f"--source={member}"],
                             timeout=600)
                self.assertEqual((written.returncode, folded.returncode), (0, 0),
                                 written.stderr + folded.stderr)
                a = [SITE.fullmatch(l) for l in written.stdout.splitlines() if SITE.fullmatch(l)]
                b = [SITE.fullmatch(l) for l in folded.stdout.splitlines() if SITE.fullmatch(l)]
                self.assertTrue(a, written.stdout)
                # The file as the counts name it (shortened to its last folders).
                self.assertTrue(all(member.endswith(m[1]) and m[2] == "1" for m in b),
                                folded.stdout)
                # Sites on one line merge when folded: the totals per array and kind agree.
                def totals(sites):
                    out = {}
                    for m in sites:
                        t = out.setdefault((m[3], m[4], m[5]), [0, 0.0])
                        t[0] += int(m[6])
                        t[1] += int(m[6]) * float(m[7])
                    return {k: (r, round(w, 3)) for k, (r, w) in out.items()}
                self.assertEqual(totals(a), totals(b))
                for m in a:
                    with open(os.path.join(SOURCE, m[1])) as f:
                        line = f.read().splitlines()[int(m[2]) - 1]
                    self.assertIn(m[4], re.findall(r"\w+", line), (m[0], line))


class ProgramOption(unittest.TestCase):
    """matmul-bench --memory-counts on PoCL: each measured kernel counted once at its smallest N,
    its figures in --details, the JSON, the CSV and the report, as kernel-check gives them."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch()
        d = cls.tmp.name
        cls.p = run([PROGRAM, "--size=96", "--only=11,33,cpu", "--memory-counts", "--details",
                     "--no-open", "--json=r.json", "--csv=r.csv"], cwd=d, timeout=600)
        with open(os.path.join(d, "r.json")) as f:
            cls.doc = json.load(f)
        with open(os.path.join(d, "r.csv"), newline="") as f:
            cls.rows = list(csv.DictReader(f))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_kernel_carries_what_kernel_check_counts(self):
        self.assertEqual(self.p.returncode, 0, self.p.stderr)
        self.assertIn("counting each kernel's memory requests under Oclgrind", self.p.stderr)
        smallest = {k: n for k, _, _, n in registered()}
        for m in self.doc["measurements"]:
            if m["algorithm"] is None:
                self.assertIsNone(m["memory"])
                continue
            c = m["memory"]
            self.assertEqual((c["model"], c["simulator"], c["n"]),
                             ("nvidia", "oclgrind", smallest[m["kernel"]]))
            sites, words = counted(m["kernel"], c["n"])
            self.assertEqual(words["nvidia"]["global"][0], Fraction(
                c["global_words_loaded_per_mad"]).limit_denominator(100000))
            self.assertEqual(words["nvidia"]["shared"][0], Fraction(
                c["shared_words_loaded_per_mad"]).limit_denominator(100000))
            self.assertEqual(sorted((s["op"], s["array"], s["requests"]) for s in c["sites"]),
                             sorted((op, array, r) for (op, array), found in
                                    sites["nvidia"].items() for r, *_ in found))
            # Worst first: the sites' figures against their best never rise.
            def excess(s):
                return (s["wavefronts_per_request"] if s["space"] == "shared"
                        else s["sectors_per_request"] / s["fewest_sectors_per_request"])
            excesses = [excess(s) for s in c["sites"]]
            self.assertEqual(excesses, sorted(excesses, reverse=True))

    def test_the_csv_has_the_json_figures_and_no_cell_for_the_sites(self):
        for row, m in zip(self.rows, self.doc["measurements"]):
            self.assertNotIn("memory_sites", row)
            for field in ("global_load_sectors_per_request", "shared_load_wavefronts_per_request",
                          "global_words_loaded_per_mad"):
                value = (m["memory"] or {}).get(field)
                if value is None:
                    self.assertEqual(row[f"memory_{field}"], "")
                else:
                    self.assertAlmostEqual(float(row[f"memory_{field}"]), value, places=9)

    def test_details_have_a_line_per_counted_kernel(self):
        lines = self.p.stdout.split("\nmemory requests (")[1].splitlines()
        self.assertIn("counted under Oclgrind", lines[0])
        rows = [line for line in lines[2:] if line.strip()]
        self.assertEqual([r.split("  ")[0] for r in rows],
                         ["algoritam 11 (podjela 1*1)", "algoritam 33 (podjela 3*3)"])

    def test_the_report_shows_them(self):
        out = os.path.join(self.tmp.name, "report")
        p = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools", "report"),
                            os.path.join(self.tmp.name, "r.json"), "-o", out], text=True,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(out, "index.html")) as f:
            page = f.read()
        table = page.split('data-chart="memory-1"')[1].split("</table>")[0]
        self.assertEqual(table.count("<tr>"), 3)  # the headings and the two kernels
        self.assertIn("kernels/tiled.cl:", table)

    def test_without_the_option_the_json_has_no_memory_field(self):
        with scratch() as d:
            p = run([PROGRAM, "--size=96", "--only=11", "--no-open", "--quiet", "--json=r.json"],
                    cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "r.json")) as f:
                doc = json.load(f)
        self.assertNotIn("memory", doc["measurements"][0])


class Refused(unittest.TestCase):
    def test_the_program_refuses_the_option_before_measuring_without_oclgrind(self):
        with scratch() as d:
            p = run([PROGRAM, "--size=96", "--only=11", "--memory-counts", "--no-open"],
                    env={"PATH": d}, cwd=d)
            self.assertEqual(os.listdir(d), [])  # no page: nothing was measured
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
        self.assertIn("matmul-bench: --memory-counts: counting needs Oclgrind", p.stderr)

    def test_without_oclgrind_the_option_is_refused_in_one_line(self):
        with scratch() as d:
            p = run([KERNEL_CHECK, "mnozenjeMatrica11", "32", "--memory"],
                    env={"PATH": d}, cwd=d)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stdout, "")
        self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
        self.assertIn("kernel-check: --memory: counting needs Oclgrind", p.stderr)

    def test_a_kernel_that_cannot_be_counted_fails_the_run_and_keeps_the_data(self):
        with scratch() as d:
            broken = os.path.join(d, "oclgrind")
            with open(broken, "w") as f:
                f.write("#!/bin/sh\necho 'oclgrind: broken' >&2\nexit 3\n")
            os.chmod(broken, 0o755)
            p = run([PROGRAM, "--size=96", "--only=11", "--memory-counts", "--no-open",
                     "--quiet", "--json=r.json"],
                    env={"PATH": d + os.pathsep + os.environ["PATH"]}, cwd=d)
            with open(os.path.join(d, "r.json")) as f:
                doc = json.load(f)
        self.assertEqual(p.returncode, 1)
        self.assertIn("matmul-bench: algoritam 11 (podjela 1*1): its memory requests could not "
                      "be counted: the run under Oclgrind failed (status 3)", p.stderr)
        self.assertIsNone(doc["measurements"][0]["memory"])
        self.assertTrue(doc["measurements"][0]["end_to_end_ms"])

    def test_an_unknown_model_is_refused(self):
        p = run([KERNEL_CHECK, "mnozenjeMatrica11", "32", "--memory", "--memory-model=amd"])
        self.assertEqual(p.returncode, 2)
        self.assertIn("nvidia, cc1x", p.stderr)


if __name__ == "__main__":
    unittest.main()
