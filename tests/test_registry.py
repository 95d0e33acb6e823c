"""A registered algorithm beyond the seven, on the program built with tests/eight_algorithms.def
and the recording fake: algorithm 91, a 64x64 region that 960 divides and 480 does not. At 960
it is a row of its own after the seven on the page, in the summary, the details, the verdicts,
JSON and CSV, with its own bar; at 480 it is skipped with one line on standard error, never
launched, and shown as skipped in the data files only."""
import csv
import json
import os
import re
import unittest

from support import BUILD, run, scratch
from test_whole_runs import BAR_LINE, LABELS, NUMBERS, PAGE_LINE

EIGHT = os.path.join(BUILD, "tests", "matmul-bench-fake-eight")
EXTRA_LABEL = "algoritam 91 (podjela 4*4)"
SKIP_LINE = ("matmul-bench: skipping algoritam 91 (podjela 4*4): its 64x64 region does not "
             "divide N = 480\n")
SEVEN = ["obicni", " GPU11", " GPU16", " GPU15", " GPU22", " GPU26", " GPU33"]
SUMMARY_LINE = re.compile(r"( *\w+)=(\d+\.\d{5})")


def eight(directory, *args):
    env = {"MATMUL_FAKE_LOG": os.path.join(directory, "calls.log")}
    return run([EIGHT, *args, "--no-open", "--quiet"], cwd=directory, env=env, timeout=300)


def summary(stdout):
    """The summary's (label, time) pairs, in order."""
    head, rest = stdout.split("\nvremena\n", 1)
    lines = rest.split("\n\n", 1)[0].split("\n")
    matches = [SUMMARY_LINE.fullmatch(line) for line in lines]
    assert all(matches), lines
    return [(m.group(1), float(m.group(2))) for m in matches]


def page_rows(directory):
    with open(os.path.join(directory, "izlaz.html")) as f:
        lines = f.read().split("\n")
    end = lines.index("</table>")
    texts, bars = lines[5:end:2], lines[6:end:2]
    rows = [(PAGE_LINE.fullmatch(t), BAR_LINE.fullmatch(b)) for t, b in zip(texts, bars)]
    assert len(texts) == len(bars) and all(t and b for t, b in rows), lines
    return [(t.group(1), float(t.group(2)), int(b.group(2))) for t, b in rows]


def pixel(path):
    with open(path, "rb") as f:
        data = f.read()
    return data[54:57]


def launches(directory):
    with open(os.path.join(directory, "calls.log")) as f:
        return [c for c in f.read().splitlines() if c.startswith("launch ")]


class EighthAlgorithm(unittest.TestCase):
    def test_a_size_its_region_divides_gives_it_a_row_of_its_own(self):
        with scratch() as d:
            p = eight(d, "960", "--verify", "--details", "--json=run.json", "--csv=run.csv",
                      "--seed=3")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stderr, "")

            shown = summary(p.stdout)
            labels = [label for label, _ in shown]
            self.assertEqual(labels[:7] + labels[-2:], SEVEN + ["TEST91", "   CPU"])
            rows = page_rows(d)
            self.assertEqual([(label, number) for label, _, number in rows[:7] + rows[-1:]],
                             list(zip(LABELS + [EXTRA_LABEL], NUMBERS + [91])))
            self.assertEqual(len(rows), len(shown) - 1)
            for (_, on_page, _), (_, in_summary) in zip(rows, shown):
                self.assertAlmostEqual(on_page, in_summary, delta=1e-5)

            # A bar for every row, every one a colour of its own and none left black.
            colours = [pixel(os.path.join(d, f"GPU{k}.bmp")) for _, _, k in rows]
            self.assertEqual(len(set(colours)), len(rows), colours)
            self.assertNotIn(b"\0\0\0", colours)

            verdicts = p.stdout.split("\n\n", 2)[-1].splitlines()
            details = verdicts[len(rows):]
            self.assertEqual(verdicts[:len(rows)], [f"{label}: ok" for label, _, _ in rows])
            self.assertTrue(details[-2].startswith(EXTRA_LABEL), details)
            self.assertTrue(details[-1].startswith("CPU"), details)

            with open(os.path.join(d, "run.json")) as f:
                measurements = json.load(f)["measurements"]
            self.assertEqual([m["label"] for m in measurements],
                             [label for label, _, _ in rows] + ["CPU"])
            extra = measurements[-2]
            self.assertEqual((extra["slot"], extra["algorithm"], extra["kernel"]),
                             (len(rows) - 1, 91, "testMatrica4_4"))
            self.assertEqual((extra["region"], extra["grid"]), ([64, 64], [15, 15, 1]))
            self.assertEqual((extra["verdict"], extra["skipped"]), ("ok", None))
            self.assertEqual(measurements[-1]["slot"], len(rows))
            for m, (_, in_summary) in zip(measurements, shown):
                self.assertAlmostEqual(m["end_to_end_ms_median"], in_summary, delta=1e-5)

            with open(os.path.join(d, "run.csv"), newline="") as f:
                table = list(csv.DictReader(f))
            self.assertEqual([r["label"] for r in table], [m["label"] for m in measurements])
            self.assertEqual((table[-2]["grid_x"], table[-2]["verdict"], table[-2]["skipped"]),
                             ("15", "ok", ""))

            self.assertRegex(launches(d)[-1], r"\Alaunch testMatrica4_4 grid 15x15x1 block "
                                              r"16x16x1 args d\d+ d\d+ d\d+ 60\Z")

    def test_a_size_its_region_does_not_divide_skips_it_and_nothing_else(self):
        with scratch() as d:
            p = eight(d, "480", "--verify", "--json=run.json", "--csv=run.csv")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(p.stderr.endswith(SKIP_LINE), p.stderr)
            self.assertTrue(all(line.startswith("matmul-bench: skipping ")
                                for line in p.stderr.splitlines()), p.stderr)
            shown = summary(p.stdout)
            self.assertEqual([label for label, _ in shown][:7], SEVEN)
            self.assertEqual(shown[-1][0], "   CPU")
            rows = page_rows(d)
            self.assertEqual([(label, number) for label, _, number in rows[:7]],
                             list(zip(LABELS, NUMBERS)))
            self.assertNotIn(EXTRA_LABEL, [label for label, _, _ in rows])
            self.assertEqual(len(rows), len(shown) - 1)
            self.assertFalse(os.path.exists(os.path.join(d, "GPU91.bmp")))
            self.assertEqual(p.stdout.rstrip("\n").split("\n")[-len(rows):],
                             [f"{label}: ok" for label, _, _ in rows])
            self.assertFalse(any("testMatrica4_4" in c for c in launches(d)))
            self.assertEqual(len(launches(d)), 2 * len(rows))  # timed, then verified

            with open(os.path.join(d, "run.json")) as f:
                extra = json.load(f)["measurements"][-2]
            self.assertEqual(extra["skipped"], "its 64x64 region does not divide N = 480")
            self.assertEqual((extra["end_to_end_ms"], extra["end_to_end_ms_median"],
                              extra["grid"], extra["verdict"]), ([], None, None, None))
            with open(os.path.join(d, "run.csv"), newline="") as f:
                row = list(csv.DictReader(f))[-2]
            self.assertEqual((row["label"], row["skipped"], row["end_to_end_ms_median"]),
                             (EXTRA_LABEL, "its 64x64 region does not divide N = 480", ""))

    def test_help_lists_every_registered_algorithm_and_bar(self):
        with scratch() as d:
            p = run([EIGHT, "--help"], cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertRegex(p.stdout, r"algoritam 91 \(podjela 4\*4\) +testMatrica4_4 +"
                                       r"64x64 region")
            self.assertRegex(p.stdout, r"GPU33\.bmp,(\s+GPU\d+\.bmp,)*\s+GPU91\.bmp")


if __name__ == "__main__":
    unittest.main()
