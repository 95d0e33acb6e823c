"""--explore on PoCL: every point of a scheme's space compiled at run time from the scheme's own
source, checked against the reference product before it is timed, measured as any kernel is and
drawn as a map; points that break a constraint, fail to compile or compute wrong left out with
their reason. The refusals run on the recording fake, which compiles nothing at run time."""
import csv
import html
import json
import os
import random
import re
import signal
import statistics
import subprocess
import time
import unittest

from support import FAKE_PROGRAM, PROGRAM, SOURCE, run, scratch

PYTHON = "/usr/bin/python3"  # Debian's, which sees python3-matplotlib

# Points whose S is 3 compute as if it were 2: a third of their columns stay unwritten.
BREAK_S3 = """#undef MM_KERNEL_SHAPE
#define MM_KERNEL_SHAPE(kernel, r, s) \\
  enum { MM_ROW_BANDS_##kernel = (r), MM_COLUMN_GROUPS_##kernel = ((s) == 3 ? 2 : (s)) };
"""


def explore(directory, *args, schemes="shared-sum"):
    p = run([PROGRAM, "--no-open", "--seed=5", f"--explore={schemes}", "--json=run.json", *args],
            cwd=directory, timeout=900)
    path = os.path.join(directory, "run.json")
    doc = None
    if os.path.exists(path):
        with open(path) as f:
            doc = json.load(f)
    return p, doc


def explore_and_report(directory, *args, **kw):
    """explore(), then the report of its run: the run, its document, the report tool's run and
    the page."""
    p, doc = explore(directory, *args, **kw)
    report = run([PYTHON, os.path.join(SOURCE, "tools", "report"),
                  os.path.join(directory, "run.json"), "-o", os.path.join(directory, "out")])
    path = os.path.join(directory, "out", "index.html")
    page = None
    if os.path.exists(path):
        with open(path) as f:
            page = f.read()
    return p, doc, report, page


def points_of(doc):
    return [m for m in doc["measurements"] if m.get("set") == "point"]


def rate(m):
    return m["gops_kernel"] if m.get("gops_kernel") is not None else m["gops_end_to_end"]


class Sweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = cls.enterClassContext(scratch())
        cls.p, cls.doc, cls.report, cls.page = explore_and_report(
            cls.dir, "--size=960", "--rows=1-3", "--columns=1-3", "--only=22,33", "--warmup=1",
            "--repeat=3", "--interleave", "--verify", "--details", "--csv=run.csv")

    def test_a_log_gets_whole_progress_lines_and_the_winner(self):
        # Standard error is a pipe here, as a CI log or a Slurm output file is.
        lines = self.p.stderr.splitlines()
        compiled = [l for l in lines if l.endswith(" s)") and "points compiled" in l]
        self.assertTrue(compiled and compiled[-1].startswith("matmul-bench: --explore: 9 of 9 "
                                                               "points compiled ("), compiled)
        self.assertLessEqual(len(compiled), 11)
        rounds = [l for l in lines if re.fullmatch(r"matmul-bench: --explore: round \d+ taken, "
                                                   r"\d+ measurements to go", l)]
        # --interleave: the points' five samples (--explore-samples' default) take two rounds
        # more than the registry's three (--repeat=3).
        self.assertEqual(len(rounds), 5, lines)
        ranked = sorted((m for m in points_of(self.doc) if not m["skipped"]),
                        key=lambda m: -m["gops_kernel"])
        best, second = ranked[:2]
        winner = [l for l in lines if l.startswith("matmul-bench: --explore: the fastest of ")]
        self.assertEqual(len(winner), 1, lines)
        self.assertTrue(winner[0].startswith(
            f"matmul-bench: --explore: the fastest of shared-sum: {best['label']}, "
            f"{best['gops_kernel']:.3f} GOP/s kernel-only"), winner)
        # A tie when the runner-up's fastest sample is not below the winner's slowest.
        tied = second["gops_kernel_max"] >= best["gops_kernel_min"]
        self.assertEqual(f"tied with {second['label']} at {second['gops_kernel']:.3f} (their "
                         "samples overlap)" in winner[0], tied, (winner, best, second))
        self.assertNotIn("\r", self.p.stderr)

    def test_every_point_is_verified_timed_and_listed(self):
        self.assertEqual(self.p.returncode, 0, self.p.stderr)
        points = points_of(self.doc)
        self.assertEqual([(m["point"]["r"], m["point"]["s"]) for m in points],
                         [(r, s) for r in (1, 2, 3) for s in (1, 2, 3)])
        for m in points:
            self.assertEqual(m["verdict"], "ok", m["label"])
            self.assertEqual(len(m["kernel_ms"]), 5)
            self.assertEqual(m["region"], [16 * m["point"]["r"], 16 * m["point"]["s"]])
            self.assertGreater(m["point"]["compile_ms"], 0)
        listed = self.doc["run"]["explore"]
        self.assertEqual((listed["schemes"], listed["rows"], listed["columns"], listed["chunks"]),
                         (["shared-sum"], [1, 3], [1, 3], None))
        self.assertEqual(len(listed["points"]), 9)
        self.assertTrue(all(p["excluded"] is None for p in listed["points"]))
        # Interleaving takes the points into its rounds with the rest, and their own two more.
        every = list(range(len(self.doc["measurements"])))
        at = [i for i, m in enumerate(self.doc["measurements"]) if m.get("set") == "point"]
        self.assertEqual([sorted(r) for r in self.doc["run"]["interleave_rounds"]],
                         [every] * 3 + [at] * 2)

    def test_a_point_at_a_members_shape_is_that_member(self):
        ms = {m["kernel"]: m for m in self.doc["measurements"]}
        for member, point in [("mnozenjeMatrica2_2", "mmSharedSum_2x2"),
                              ("mnozenjeMatrica3_3", "mmSharedSum_3x3")]:
            with self.subTest(member=member):
                self.assertEqual(ms[point]["point"]["member"], member)
                self.assertEqual(ms[member]["verdict"], "ok")
                self.assertEqual(ms[point]["shared_bytes"], ms[member]["shared_bytes"])
                # One kernel in alternating rounds: their medians within 1.5x of each other,
                # whatever the machine's load (the rounds share it); a kernel that only looked
                # the same once ran 2.6x slower. (With 5 and 3 samples, the ranges of one kernel
                # miss each other 1 time in 28: test_explore.Twins holds them to overlapping
                # with 9 samples each.)
                a, b = ms[point]["kernel_ms"], ms[member]["kernel_ms"]
                ratio = statistics.median(a) / statistics.median(b)
                self.assertTrue(1 / 1.5 < ratio < 1.5, (a, b))
        others = [m for m in points_of(self.doc) if m["kernel"] not in ("mmSharedSum_2x2",
                                                                         "mmSharedSum_3x3")]
        self.assertTrue(all(m["point"]["member"] is None for m in others))

    def test_the_details_rank_the_points_and_the_csv_has_their_shape(self):
        ranked = re.findall(r"^\s*\d+\. shared-sum (\d)\*(\d)\s+([\d.]+)", self.p.stdout, re.M)
        by_shape = {(m["point"]["r"], m["point"]["s"]): rate(m) for m in points_of(self.doc)}
        self.assertEqual(len(ranked), 9)
        expected = sorted(by_shape, key=lambda k: -by_shape[k])
        self.assertEqual([(int(r), int(s)) for r, s, _ in ranked], expected)
        for r, s, v in ranked:
            self.assertAlmostEqual(float(v), by_shape[(int(r), int(s))], places=2)
        self.assertIn("(the registry's mnozenjeMatrica3_3)", self.p.stdout)
        with open(os.path.join(self.dir, "run.csv")) as f:
            rows = list(csv.DictReader(f))
        shapes = [(r["point_r"], r["point_s"]) for r in rows if r["point_scheme"] == "shared-sum"]
        self.assertEqual(shapes, [(str(r), str(s)) for r, s in by_shape])
        # The page and the summary are the two registered algorithms' alone.
        summary = self.p.stdout.split("vremena\n")[1].split("\n\n")[0].split()
        self.assertEqual([s.split("=")[0] for s in summary], ["GPU22", "GPU33"])

    def test_the_report_maps_the_space_and_sets_the_best_beside_the_rest(self):
        self.assertEqual(self.report.returncode, 0, self.report.stderr)
        page = self.page
        self.assertTrue(os.path.exists(os.path.join(self.dir, "out", "map-1.png")))
        members = re.search(r'class="map" data-run="1" data-scheme="shared-sum" data-chunk="" '
                            r'data-members="([^"]*)"', page).group(1)
        self.assertEqual(sorted(members.split(",")), ["mnozenjeMatrica2_2", "mnozenjeMatrica3_3"])
        table = page.split('data-chart="map-1.png"')[1].split("</table>")[0]
        cells = dict(re.findall(r"<tr><td>(\d\*\d)</td><td>([^<]*)</td>", table))
        for m in points_of(self.doc):
            shape = f"{m['point']['r']}*{m['point']['s']}"
            self.assertAlmostEqual(float(cells[shape]), rate(m), delta=5e-4 * rate(m))
        # The run's bars: the two algorithms and the best point only.
        order = json.loads(html.unescape(re.search(r"data-order='(.*?)'", page).group(1)))
        best = max(points_of(self.doc), key=rate)
        self.assertEqual(sorted(order), sorted(["algoritam 22 (podjela 2*2)",
                                                "algoritam 33 (podjela 3*3)", best["label"]]))

    def test_the_winner_its_tie_and_each_points_spread_reach_the_json_and_the_map(self):
        listed = self.doc["run"]["explore"]
        self.assertEqual(listed["samples_per_point"], 5)
        ranked = sorted((m for m in points_of(self.doc) if not m["skipped"]),
                        key=lambda m: -m["gops_kernel"])
        best, second = ranked[:2]
        self.assertEqual(listed["winners"], [{
            "scheme": "shared-sum", "kernel": best["kernel"], "runner_up": second["kernel"],
            "tie": second["gops_kernel_max"] >= best["gops_kernel_min"]}])
        self.assertIn("<th>slowest..fastest sample</th>", self.page)
        for m in ranked:
            self.assertIn(f"<td>{m['gops_kernel_min']:.3g}..{m['gops_kernel_max']:.3g}</td>",
                          self.page, m["label"])


class FullSweep(unittest.TestCase):
    """The whole shared-sum space at 960 (R and S from 1 to 8), a sample each: every point that
    can run verified and mapped, every other one marked with its reason."""

    def test_every_point_of_the_space_is_verified_and_mapped(self):
        with scratch() as d:
            p, doc, report, page = explore_and_report(d, "--size=960", "--only=22", "--repeat=1",
                                                      "--warmup=0", "--verify")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(report.returncode, 0, report.stderr)
        divides = [k for k in range(1, 9) if 60 % k == 0]  # 960 = 16 x 60
        points = points_of(doc)
        self.assertEqual(sorted((m["point"]["r"], m["point"]["s"]) for m in points),
                         [(r, s) for r in divides for s in divides])
        self.assertTrue(all(m["verdict"] == "ok" for m in points), [m["label"] for m in points])
        ms = {m["kernel"]: m for m in doc["measurements"]}
        self.assertEqual(ms["mmSharedSum_2x2"]["verdict"], ms["mnozenjeMatrica2_2"]["verdict"])
        table = page.split('data-chart="map-1.png"')[1].split("</table>")[0]
        rows = re.findall(r"<tr><td>(\d\*\d)</td><td>([^<]*)</td>.*?<td>([^<]*)</td></tr>", table)
        self.assertEqual(len(rows), 64)
        for shape, rate_cell, left in rows:
            r, s = (int(x) for x in shape.split("*"))
            if r in divides and s in divides:
                self.assertEqual(left, "-", shape)
                self.assertGreater(float(rate_cell), 0, shape)
            else:
                self.assertIn("does not divide N = 960", left, shape)


class Schemes(unittest.TestCase):
    """The other schemes in one run: register-shared, double-buffered and chunked at 6 x 3, the
    chunked one at two chunk lengths, beside the ladder kernels they equal."""
    POINTS = {"mmRegisterShared_6x3": "mmLadderStaged",
              "mmDoubleBuffered_6x3": "mmLadderDoubleBuffered",
              "mmChunked_6x3_240": "mmLadderCacheBlocked", "mmChunked_6x3_480": None}

    @classmethod
    def setUpClass(cls):
        cls.dir = cls.enterClassContext(scratch())
        cls.p, cls.doc, cls.report, cls.page = explore_and_report(
            cls.dir, "--size=960", "--rows=6", "--columns=3", "--chunks=240,480",
            "--only=L3,L4,L5", "--warmup=1", "--repeat=3", "--interleave", "--verify",
            "--details", schemes="register-shared,double-buffered,chunked")

    def test_each_point_is_its_member_and_the_chunk_is_an_axis(self):
        self.assertEqual(self.p.returncode, 0, self.p.stderr)
        points = {m["kernel"]: m for m in points_of(self.doc)}
        self.assertEqual(sorted(points), sorted(self.POINTS))
        ms = {m["kernel"]: m for m in self.doc["measurements"]}
        for kernel, member in self.POINTS.items():
            m = points[kernel]
            self.assertEqual(m["verdict"], "ok", kernel)
            self.assertEqual(m["point"]["member"], member, kernel)
            self.assertEqual(m["shared_bytes"], ms[member or "mmLadderCacheBlocked"]["shared_bytes"])
            if member:
                # The same kernel: its median within 2x of the member's, on a loaded machine.
                ratio = m["kernel_ms_median"] / ms[member]["kernel_ms_median"]
                self.assertTrue(0.5 < ratio < 2, (kernel, ratio))
        self.assertEqual([points[k]["point"]["chunk"] for k in ("mmChunked_6x3_240",
                                                                "mmChunked_6x3_480")], [240, 480])
        self.assertIsNone(points["mmRegisterShared_6x3"]["point"]["chunk"])
        listed = self.doc["run"]["explore"]
        self.assertEqual((listed["schemes"], listed["chunks"]),
                         (["register-shared", "double-buffered", "chunked"], [240, 480]))
        self.assertIn("register-shared, double-buffered, chunked at N = 960, fastest first",
                      self.p.stdout)
        self.assertIn("chunked 6*3, 480 terms", self.p.stdout)

    def test_the_report_draws_a_map_per_scheme_and_chunk(self):
        self.assertEqual(self.report.returncode, 0, self.report.stderr)
        page = self.page
        maps = re.findall(r'class="map" data-run="1" data-scheme="([\w-]+)" data-chunk="(\d*)" '
                          r'data-members="([^"]*)"', page)
        self.assertEqual(maps, [("register-shared", "", "mmLadderStaged"),
                                ("double-buffered", "", "mmLadderDoubleBuffered"),
                                ("chunked", "240", "mmLadderCacheBlocked"),
                                ("chunked", "480", "")])
        for k in range(1, 5):
            self.assertTrue(os.path.exists(os.path.join(self.dir, "out", f"map-1-{k}.png")), k)
        # The run's bars: the three ladder kernels and each scheme's best point.
        order = json.loads(html.unescape(re.search(r"data-order='(.*?)'", page).group(1)))
        self.assertEqual(len(order), 3 + 3, order)


class VectorTile(unittest.TestCase):
    """The vector-tile scheme: a thread's tile of rows by vectors, each width and unroll a point;
    every point verified, the registry's step 8 the member at its tile, a map per width, unroll
    and chunk."""

    @classmethod
    def setUpClass(cls):
        cls.dir = cls.enterClassContext(scratch())
        cls.p, cls.doc, cls.report, cls.page = explore_and_report(
            cls.dir, "--size=480", "--rows=2", "--columns=3", "--only=LAD8", "--repeat=2",
            "--explore-samples=2", schemes="vector-tile")

    def test_every_width_and_unroll_is_a_verified_point_and_step_8_is_a_member(self):
        self.assertEqual(self.p.returncode, 0, self.p.stderr)
        points = {m["kernel"]: m for m in points_of(self.doc)}
        self.assertEqual(len(points), 3 * 4 * 3, sorted(points))
        for kernel, m in points.items():
            self.assertEqual(m["verdict"], "ok", kernel)
            tile = m["point"]["tile"]
            self.assertEqual((tile["rows"], tile["vectors"]), (2, 3), kernel)
            self.assertEqual(kernel, f"mmVectorTile_2x3x{tile['width']}u{tile['unroll']}"
                                     f"k{tile['chunk']}")
        self.assertEqual(sorted({m["point"]["tile"]["width"] for m in points.values()}),
                         [4, 8, 16])
        self.assertEqual(sorted({m["point"]["tile"]["unroll"] for m in points.values()}),
                         [1, 2, 4, 8])
        self.assertEqual(sorted({m["point"]["tile"]["chunk"] for m in points.values()}),
                         [48, 96, 240])
        members = [k for k, m in points.items() if m["point"]["member"]]
        step8 = "mmVectorTile_2x3x16u1k48"
        self.assertEqual(members, [step8])
        self.assertEqual(points[step8]["point"]["member"], "mmLadderVectorTile")
        self.assertEqual((points[step8]["point"]["r"], points[step8]["point"]["s"]), (15, 6))

    def test_the_report_draws_a_map_per_width_unroll_and_chunk(self):
        self.assertEqual(self.report.returncode, 0, self.report.stderr)
        titles = re.findall(r"the vector-tile, (\d+)-word vectors, unroll (\d+), chunks of "
                            r"(\d+) terms space", self.page)
        self.assertEqual(sorted({tuple(map(int, t)) for t in titles}),
                         sorted((w, u, k) for w in (4, 8, 16) for u in (1, 2, 4, 8)
                                for k in (48, 96, 240)))


class Search(unittest.TestCase):
    """--explore-budget: a search that tries part of the space within its budget, keeps what it
    measured in the cache so that a second search resumes, and leaves its fastest vector-tile
    point as the device's tuned point, which ladder step 8 then runs at."""
    ARGS = ["--size=480", "--rows=1-3", "--columns=1-3", "--only=LAD8", "--explore-samples=2",
            "--explore-budget=4"]

    @classmethod
    def setUpClass(cls):
        cls.dir = cls.enterClassContext(scratch())
        cls.first, cls.a = explore(cls.dir, *cls.ARGS, schemes="vector-tile")
        cls.second, cls.b = explore(cls.dir, *cls.ARGS, schemes="vector-tile")
        with open(os.path.join(cls.dir, "explore-cache.jsonl")) as f:
            cls.tuned = [json.loads(line) for line in f if '"tuned"' in line]

    def test_the_search_tries_part_of_the_space_and_lists_the_rest_as_untried(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr)
        search = self.a["run"]["explore"]["search"]
        self.assertGreaterEqual(search["tried"], 1, search)
        self.assertLessEqual(search["tried"], search["candidates"], search)
        untried = [p for p in self.a["run"]["explore"]["points"]
                   if p["excluded"] == "not tried: the search's budget ran out first"]
        self.assertEqual(len(untried), search["candidates"] - search["tried"], search)
        measured = [m for m in points_of(self.a) if not m.get("skipped")]
        self.assertEqual(len(measured), search["tried"], search)
        # Checked by the search before it was sampled; the plan takes it from the cache.
        self.assertTrue(all(m["point"]["from_cache"] and m.get("verdict") != "wrong"
                            for m in measured), measured)
        self.assertRegex(self.first.stderr, r"--explore-budget: tried \d+ of the \d+ points of "
                         r"vector-tile that can run in \d+ s \(0 from explore-cache.jsonl\)")

    def test_a_second_search_resumes_from_the_cache(self):
        self.assertEqual(self.second.returncode, 0, self.second.stderr)
        search = self.b["run"]["explore"]["search"]
        # The same seed takes the same points first; each of them costs a compile, not samples.
        self.assertGreaterEqual(search["from_cache"], 1, search)
        first = {m["kernel"]: m["kernel_ms"] for m in points_of(self.a) if m.get("kernel_ms")}
        again = [m for m in points_of(self.b) if m["kernel"] in first]
        self.assertTrue(again)
        for m in again:
            self.assertEqual(m["kernel_ms"], first[m["kernel"]], m["kernel"])
            self.assertTrue(m["point"]["from_cache"], m["kernel"])

    def test_step_8_runs_at_the_tuned_point_and_says_so(self):
        self.assertEqual(len(self.tuned), 2, self.tuned)
        tile = self.tuned[-1]["tile"]
        p = run([PROGRAM, "--no-open", "--size=480", "--only=LAD8", "--verify", "--json=l.json"],
                cwd=self.dir, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("ladder 8 runs at this device's tuned point, vector-tile "
                      f"{tile[0]}*{tile[1]}*{tile[2]}, unroll {tile[3]}, {tile[4]} terms",
                      p.stderr)
        with open(os.path.join(self.dir, "l.json")) as f:
            (m,) = json.load(f)["measurements"][:1]
        self.assertEqual(m["step_point"]["from"], "tuned")
        self.assertEqual(list(m["step_point"]["tile"].values()), tile)
        self.assertEqual(m["verdict"], "ok")
        self.assertTrue(m["label"].startswith("ladder 8 (tuned: "), m["label"])

    def test_a_tuned_point_that_cannot_run_leaves_the_registrys(self):
        with scratch() as d:
            over = dict(self.tuned[-1], tile=[10, 3, 16, 1, 48])  # 528 private words: too many
            with open(os.path.join(d, "explore-cache.jsonl"), "w") as f:
                f.write(json.dumps(over) + "\n")
            p = run([PROGRAM, "--no-open", "--size=480", "--only=LAD8", "--json=l.json"],
                    cwd=d, timeout=600)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("ladder 8 runs at the registry's point: the device's tuned point "
                          "(vector-tile 10*3*16, unroll 1, 48 terms", p.stderr)
            with open(os.path.join(d, "l.json")) as f:
                m = json.load(f)["measurements"][0]
            self.assertEqual(m["step_point"]["from"], "registry")
            self.assertIn("register budget", m["step_point"]["not_tuned_because"])
            self.assertEqual(list(m["step_point"]["tile"].values()), [2, 3, 16, 1, 48])


class Twins(unittest.TestCase):
    """Each registry member beside its twin point, in one interleaved run per shape: nine samples
    each, their ranges overlapping. For one kernel measured in the same rounds the ranges miss
    each other with a chance of 2 in 48620; the inlining fault of an earlier round ran a twin
    2.6x slower than its member."""
    SHAPES = [((1, 6), ["16"]), ((1, 5), ["15"]), ((2, 2), ["22"]), ((2, 6), ["26"]),
              ((3, 3), ["33"]), ((6, 3), ["L1", "L3", "L4", "L5"]), ((15, 2), ["L6"])]

    def test_each_member_and_its_twin_measure_alike(self):
        for (r, s), only in self.SHAPES:
            with self.subTest(shape=(r, s)), scratch() as d:
                p, doc = explore(d, "--size=480", f"--rows={r}", f"--columns={s}", "--chunks=240",
                                 f"--only={','.join(only)}", "--repeat=9", "--explore-samples=9",
                                 "--interleave", schemes="all")
                self.assertEqual(p.returncode, 0, p.stderr)
                ms = {m["kernel"]: m for m in doc["measurements"]}
                twins = [m for m in points_of(doc) if m["point"]["member"]]
                self.assertEqual(len(twins), len(only), [m["kernel"] for m in points_of(doc)])
                for twin in twins:
                    a, b = twin["kernel_ms"], ms[twin["point"]["member"]]["kernel_ms"]
                    self.assertEqual((len(a), len(b)), (9, 9))
                    self.assertLessEqual(max(min(a), min(b)), min(max(a), max(b)),
                                         (twin["kernel"], sorted(a), sorted(b)))


class Cache(unittest.TestCase):
    ARGS = ["--size=480", "--rows=1-2", "--columns=1-3", "--only=22", "--repeat=2"]

    def test_a_second_run_takes_the_measured_points_from_the_cache_and_says_so(self):
        with scratch() as d:
            first, a = explore(d, *self.ARGS)
            second, b = explore(d, *self.ARGS)
            other, c = explore(d, *self.ARGS, "--warmup=1")  # another key: measured again
            fewer, e = explore(d, *self.ARGS, "--explore-samples=2")  # another count: again
            with open(os.path.join(d, "explore-cache.jsonl")) as f:
                lines = [json.loads(line) for line in f]
        for p in (first, second, other, fewer):
            self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("from explore-cache.jsonl", first.stderr)
        self.assertIn("matmul-bench: --explore: 6 points from explore-cache.jsonl, measured by an "
                      "earlier run with the same device, revision, N and options", second.stderr)
        self.assertNotIn("from explore-cache.jsonl", other.stderr)
        for m, n in zip(points_of(a), points_of(b)):
            self.assertEqual((m["point"]["from_cache"], n["point"]["from_cache"]), (False, True))
            self.assertEqual(n["kernel_ms"], m["kernel_ms"])
            self.assertEqual(n["end_to_end_ms"], m["end_to_end_ms"])
        self.assertTrue(all(not m["point"]["from_cache"] for m in points_of(c)))
        self.assertTrue(all(not m["point"]["from_cache"] and len(m["kernel_ms"]) == 2
                            for m in points_of(e)))
        self.assertEqual(len(lines), 18)  # six points under each of three keys
        self.assertEqual(len({line["key"] for line in lines}), 3)

    def test_a_malformed_line_is_skipped_with_a_warning_and_its_point_measured_again(self):
        # Each a line as a disk, an editor or an interrupted write could leave it.
        damage = [
            ("not a JSON object", lambda line: line[:len(line) // 2]),
            ("end_to_end_ms", lambda line: {**line, "end_to_end_ms": [-1.0, 2.0]}),
            ("kernel_ms", lambda line: {**line, "kernel_ms": "fast"}),
            ("throttled", lambda line: {**line, "throttled": 1.5}),
            ("end_to_end_ms", lambda line: {**line, "end_to_end_ms": []}),
        ]
        with scratch() as d:
            first, _ = explore(d, *self.ARGS)
            self.assertEqual(first.returncode, 0, first.stderr)
            path = os.path.join(d, "explore-cache.jsonl")
            with open(path) as f:
                lines = f.read().splitlines()
            self.assertEqual(len(lines), 6)
            for k, (_, harm) in enumerate(damage):
                made = harm(lines[k] if k == 0 else json.loads(lines[k]))
                lines[k] = made if isinstance(made, str) else json.dumps(made)
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            second, doc = explore(d, *self.ARGS)
        self.assertEqual(second.returncode, 0, second.stderr)
        warned = [l for l in second.stderr.splitlines() if "--explore-cache" in l]
        self.assertEqual(warned, [f"matmul-bench: warning: --explore-cache: explore-cache.jsonl "
                                  f"line {k + 1} is malformed ({what}); its point is measured "
                                  "again" for k, (what, _) in enumerate(damage)])
        self.assertIn("--explore: 1 point from explore-cache.jsonl", second.stderr)
        cached = [m for m in points_of(doc) if m["point"]["from_cache"]]
        self.assertEqual(len(cached), 1)
        for m in points_of(doc):
            self.assertTrue(m["end_to_end_ms"] and all(t > 0 for t in m["end_to_end_ms"]), m)

    def test_a_generated_corpus_of_malformed_lines_is_never_taken_as_results(self):
        # MATMUL_FUZZ_EXAMPLES lines (200 by default) made from a real run's lines with a seeded
        # random mutation each, all under the run's own key: the run ends well, every line is
        # taken whole or said to be malformed, and no point carries a time that is not one.
        count = int(os.environ.get("MATMUL_FUZZ_EXAMPLES", "200"))
        args = ["--size=96", "--rows=1", "--columns=1-2", "--only=22", "--repeat=2"]
        odd = [None, True, -1, 0, 1e308, [1e308], "x", [], {}, [-1.0], ["x"], [0.0], [1e-30, None],
               [float("nan")], 2 ** 63]
        with scratch() as d:
            first, a = explore(d, *args)
            self.assertEqual(first.returncode, 0, first.stderr)
            path = os.path.join(d, "explore-cache.jsonl")
            with open(path) as f:
                real = [json.loads(line) for line in f]
            chance = random.Random(7)
            lines = []
            for _ in range(count):
                entry = dict(chance.choice(real))
                field = chance.choice(["end_to_end_ms", "kernel_ms", "cpu_ms", "throttled",
                                       "sample_clock_mhz", "stop_reason", "cold", "kernel"])
                if chance.random() < 0.2:
                    del entry[field]
                else:
                    entry[field] = chance.choice(odd)
                text = json.dumps(entry)
                if chance.random() < 0.1:
                    text = text[:chance.randrange(len(text))]
                lines.append(text)
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            second, b = explore(d, *args)
        self.assertEqual(second.returncode, 0, second.stderr)
        warned = {int(l.split(" line ")[1].split()[0]) for l in second.stderr.splitlines()
                  if "--explore-cache" in l and "is malformed" in l}
        self.assertTrue(warned, second.stderr)
        self.assertLessEqual(max(warned), count)
        for m in points_of(b):
            for field in ("end_to_end_ms", "kernel_ms"):
                self.assertTrue(m[field] and all(t > 0 for t in m[field]), (field, m))

    def test_a_sweep_at_another_size_measures_its_points_again(self):
        # The same space at 480 and then at 960 in one folder: the cache holds the 480 points,
        # which are no figures of the 960 ones.
        args = [a for a in self.ARGS if not a.startswith("--size")]
        with scratch() as d:
            first, a = explore(d, "--size=480", *args)
            second, b = explore(d, "--size=960", *args)
        self.assertEqual((first.returncode, second.returncode), (0, 0), second.stderr)
        self.assertNotIn("from explore-cache.jsonl", second.stderr)
        self.assertTrue(points_of(b))
        self.assertTrue(all(not m["point"]["from_cache"] and m["n"] == 960 for m in points_of(b)))

    def test_an_interrupted_sweep_keeps_what_it_measured(self):
        with scratch() as d:
            cache = os.path.join(d, "explore-cache.jsonl")
            # As explore() runs it, so that the second run has the same key.
            args = [PROGRAM, "--no-open", "--seed=5", "--explore=shared-sum", "--json=run.json",
                    "--size=960", "--rows=1-3", "--columns=1-3", "--only=22", "--repeat=3"]
            with subprocess.Popen(args, cwd=d, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True) as p:
                try:
                    deadline = time.monotonic() + 300
                    while time.monotonic() < deadline and p.poll() is None:
                        if os.path.exists(cache) and os.path.getsize(cache) > 0:
                            break
                        time.sleep(0.05)
                    p.send_signal(signal.SIGINT)
                    p.wait(timeout=60)
                finally:
                    if p.poll() is None:
                        p.kill()
            with open(cache) as f:
                kept = [json.loads(line) for line in f if line.endswith("\n")]
            self.assertNotEqual(p.returncode, 0)
            self.assertTrue(1 <= len(kept) < 9, len(kept))
            again, doc = explore(d, "--size=960", "--rows=1-3", "--columns=1-3", "--only=22",
                                 "--repeat=3")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(f"--explore: {len(kept)} point{'s' * (len(kept) != 1)} from "
                      "explore-cache.jsonl", again.stderr)
        cached = {m["kernel"] for m in points_of(doc) if m["point"]["from_cache"]}
        self.assertEqual(cached, {k["kernel"] for k in kept})
        self.assertEqual(len(points_of(doc)), 9)


class MemoryCounts(unittest.TestCase):
    def test_a_point_carries_its_counts_and_at_a_members_shape_the_members(self):
        with scratch() as d:
            p, doc, report, page = explore_and_report(d, "--size=480", "--rows=2", "--columns=2-3",
                                                      "--only=22", "--memory-counts")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(report.returncode, 0, report.stderr)
        # The map's table: the counts beside the rate, as the JSON has them.
        table = page.split('data-chart="map-1.png"')[1].split("</table>")[0]
        self.assertIn("<th>shared-load wavefronts per request</th>", table)
        # R*S, the rate, its samples' range, their count, then the counts.
        cells = dict(re.findall(r"<tr><td>(\d\*\d)</td>(?:<td>[^<]*</td>){3}<td>([^<]*)</td>",
                                table))
        for m in points_of(doc):
            shape = f"{m['point']['r']}*{m['point']['s']}"
            self.assertAlmostEqual(float(cells[shape]),
                                   m["memory"]["shared_load_wavefronts_per_request"], places=2)
        ms = {m["kernel"]: m for m in doc["measurements"]}
        figures = {k: {f: v for f, v in m["memory"].items() if f != "sites"}
                   for k, m in ms.items()}
        self.assertEqual(figures["mmSharedSum_2x2"], figures["mnozenjeMatrica2_2"])
        self.assertEqual(len(ms["mmSharedSum_2x2"]["memory"]["sites"]),
                         len(ms["mnozenjeMatrica2_2"]["memory"]["sites"]))
        self.assertNotEqual(figures["mmSharedSum_2x3"], figures["mmSharedSum_2x2"])  # its own kernel
        self.assertEqual(ms["mmSharedSum_2x3"]["memory"]["n"], 96)  # lcm(32, 48)


class LeftOut(unittest.TestCase):
    def test_points_that_break_a_constraint_are_listed_with_their_reason(self):
        with scratch() as d:
            p, doc = explore(d, "--size=480", "--rows=5-6", "--columns=6-10", "--only=33",
                             "--details")
        self.assertEqual(p.returncode, 0, p.stderr)
        points = {(q["r"], q["s"]): q["excluded"] for q in doc["run"]["explore"]["points"]}
        self.assertEqual(len(points), 10)
        for (r, s), reason in points.items():
            with self.subTest(r=r, s=s):
                if s in (7, 8, 9):
                    self.assertEqual(reason, f"its {16 * r}x{16 * s} region does not divide "
                                     "N = 480")
                elif s == 10:
                    kib = r * s + r + 1
                    self.assertEqual(reason, f"its shared arrays ({kib} KiB) exceed the 48 KiB "
                                     "a block may declare")
                else:
                    self.assertIsNone(reason)
                if reason:
                    self.assertIn(f"matmul-bench: shared-sum {r}*{s}: left out: {reason}\n",
                                  p.stderr)
                    self.assertRegex(p.stdout, rf"- shared-sum {r}\*{s} +{re.escape(reason)}")
        self.assertEqual([(m["point"]["r"], m["point"]["s"]) for m in points_of(doc)],
                         [(5, 6), (6, 6)])

    def test_a_point_made_wrong_is_reported_and_never_ranked(self):
        with scratch() as d:
            with open(os.path.join(d, "break.cl"), "w") as f:
                f.write(BREAK_S3)
            p, doc, report, page = explore_and_report(d, "--size=960", "--rows=1-2",
                                                      "--columns=2-3", "--only=22", "--details",
                                                      "--explore-prelude=break.cl")
        self.assertEqual(p.returncode, 3, p.stderr)  # a wrong result, as --verify's
        ms = {(m["point"]["r"], m["point"]["s"]): m for m in points_of(doc)}
        for shape in [(1, 3), (2, 3)]:
            self.assertEqual(ms[shape]["verdict"], "wrong")
            self.assertTrue(ms[shape]["skipped"].startswith("its result is wrong: first at"))
            self.assertEqual(ms[shape]["end_to_end_ms"], [])
            self.assertIn(f"matmul-bench: shared-sum {shape[0]}*{shape[1]}: its result is wrong",
                          p.stderr)
        for shape in [(1, 2), (2, 2)]:
            self.assertIsNone(ms[shape]["skipped"])
        ranked = re.findall(r"^\s*\d+\. shared-sum (\d\*\d)", p.stdout, re.M)
        self.assertEqual(sorted(ranked), ["1*2", "2*2"])
        self.assertEqual(report.returncode, 0, report.stderr)
        table = page.split('data-chart="map-1.png"')[1].split("</table>")[0]
        self.assertIn("<tr><td>1*3</td><td>-</td>", table)
        self.assertIn("its result is wrong", table)

    def test_a_point_that_does_not_compile_says_the_compilers_line(self):
        with scratch() as d:
            with open(os.path.join(d, "broken.cl"), "w") as f:
                f.write("this is not OpenCL C;\n")
            p, doc = explore(d, "--size=480", "--rows=1", "--columns=2", "--only=22",
                             "--explore-prelude=broken.cl")
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertRegex(p.stderr, r"matmul-bench: shared-sum 1\*2: left out: it does not "
                                   r"compile: building the kernels failed: .*broken\.cl:1")
        self.assertIn("matmul-bench: --explore: no point of shared-sum at N = 480 can run\n",
                      p.stderr)
        self.assertIsNone(doc)  # nothing was measured


class Refused(unittest.TestCase):
    def test_malformed_space_options_are_refused_before_anything_runs(self):
        cases = [(["--explore=tiled"], "invalid value 'tiled' for --explore"),
                 (["--explore=shared-sum", "--rows=0-3"], "invalid value '0-3' for --rows"),
                 (["--explore=shared-sum", "--rows=5-2"], "invalid value '5-2' for --rows"),
                 (["--explore=shared-sum", "--columns=17"], "invalid value '17' for --columns"),
                 (["--explore=shared-sum", "--columns=x"], "invalid value 'x' for --columns"),
                 (["--rows=1-2"], "--rows shapes the space of --explore"),
                 (["--explore-prelude=missing.cl", "--explore=shared-sum"],
                  "invalid value 'missing.cl' for --explore-prelude"),
                 (["--explore=shared-sum", "--ceilings-only"], "--explore cannot be given with it"),
                 (["--explore=shared-sum,shared-sum"],
                  "invalid value 'shared-sum,shared-sum' for --explore"),
                 (["--explore=shared-sum,"], "invalid value 'shared-sum,' for --explore"),
                 (["--explore=chunked", "--chunks=0"], "invalid value '0' for --chunks"),
                 (["--explore=chunked", "--chunks=240,240"],
                  "invalid value '240,240' for --chunks"),
                 (["--explore=chunked", "--chunks=60,"], "invalid value '60,' for --chunks"),
                 (["--explore=shared-sum", "--chunks=60"], "none of --explore's schemes is one"),
                 (["--chunks=60"], "--chunks shapes the space of --explore"),
                 (["--explore=shared-sum", "--explore-prelude={binary}"],
                  "--explore-prelude: {binary} is not kernel text (byte 3 is 0x00)")]
        for args, message in cases:
            with self.subTest(args=args), scratch() as d, scratch() as elsewhere:
                binary = os.path.join(elsewhere, "prelude.bin")
                with open(binary, "wb") as f:
                    f.write(b"// \x00\x01 a binary file\n")
                args = [a.format(binary=binary) for a in args]
                message = message.format(binary=binary)
                p = run([FAKE_PROGRAM, "480", "--no-open", *args], cwd=d)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
                self.assertEqual(os.listdir(d), [], "something ran")

    def test_one_list_of_schemes_for_the_option_all_and_the_readme(self):
        # The program's list, as its refusal gives it; --explore=all takes exactly those, and the
        # README's row names the same, in the same order.
        with scratch() as d:
            p = run([FAKE_PROGRAM, "480", "--no-open", "--explore=bogus"], cwd=d)
        listed = re.search(r"each once, or all: ([^)]*)", p.stderr).group(1).split(", ")
        self.assertGreaterEqual(len(listed), 5, p.stderr)
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = re.search(r"\(schemes: ([^)]*)\)", f.read()).group(1).split(", ")
        self.assertEqual(readme, listed)
        with scratch() as d:
            p, doc = explore(d, "--size=96", "--only=cpu", "--rows=1", "--columns=1",
                             "--chunks=96", "--explore-cache=" + os.path.join(d, "c.jsonl"),
                             schemes="all")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(doc["run"]["explore"]["schemes"], listed)
            self.assertEqual(sorted({m["point"]["scheme"] for m in points_of(doc)}),
                             sorted(listed))

    def test_a_backend_that_compiles_nothing_at_run_time_says_so(self):
        with scratch() as d:
            p = run([FAKE_PROGRAM, "--size=96", "--no-open", "--explore=shared-sum", "--rows=1",
                     "--columns=1-2"], cwd=d)
        self.assertEqual(p.returncode, 1)
        for s in (1, 2):
            self.assertIn(f"matmul-bench: shared-sum 1*{s}: left out: it does not compile: this "
                          "backend compiles no kernels at run time\n", p.stderr)


if __name__ == "__main__":
    unittest.main()
