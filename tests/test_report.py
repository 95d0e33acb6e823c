"""tools/report: a report made from real runs on PoCL (and one device more, the recording fake),
opened in headless Chromium, every chart's table checked against the JSON it came from; files it
must refuse; and --compare on fixtures made from a real run on PoCL, its samples set about
their medians so that each verdict is known."""
import copy
import html.parser
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import unittest

from support import FAKE_PROGRAM, PROGRAM, SOURCE, run, scratch, set_samples

REPORT = os.path.join(SOURCE, "tools", "report")
PYTHON = "/usr/bin/python3"  # Debian's, which sees python3-matplotlib and python3-scipy


def report(*args, cwd=None):
    return run([PYTHON, REPORT, *args], cwd=cwd, timeout=300)


def small_run(test, directory):
    """A quick run on the fake into directory/run.json; its path."""
    p = run([FAKE_PROGRAM, "--size=96", "--only=11", "--no-open", "--json=run.json"],
            cwd=directory)
    test.assertEqual(p.returncode, 0, p.stderr)
    return os.path.join(directory, "run.json")


def gops(n, ms):
    return 2.0 * n ** 3 / (ms * 1e6)


class Tables(html.parser.HTMLParser):
    """Every data table of a page by its chart, as rows of cell texts; and every image."""

    def __init__(self):
        super().__init__()
        self.tables, self.images, self._rows, self._cell = {}, [], None, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            self._rows = self.tables.setdefault(a["data-chart"], [])
        elif tag == "tr" and self._rows is not None:
            self._rows.append([])
        elif tag in ("td", "th") and self._rows is not None:
            self._cell = ""
        elif tag == "img":
            self.images.append(a)

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._rows[-1].append(self._cell)
            self._cell = None
        elif tag == "table":
            self._rows = None


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def apart(test, image):
    """No two texts of a chart, and no point and text, overlap. Points may: each stands at its
    values, and one that another covers is named by a text beside it."""
    texts = json.loads(image["data-text-boxes"])
    points = json.loads(image["data-point-boxes"])
    for i, a in enumerate(texts):
        for b in texts[i + 1:] + points:
            test.assertFalse(overlap(a, b), (image["src"], a, b))


def report_of(test, doc):
    """The report of one document (a run's JSON, doctored by the test): its page and tables."""
    with scratch() as d:
        path = os.path.join(d, "run.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        p = report(path, "-o", os.path.join(d, "out"))
        test.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "out", "index.html")) as f:
            page = f.read()
    parsed = Tables()
    parsed.feed(page)
    return page, parsed


def close(text, value):
    """A table cell (4 significant digits) against the figure it shows."""
    return abs(float(text) - value) <= 5e-4 * abs(value)


class ReportFromRealRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch()
        d = cls.tmp.name
        cls.files = []
        runs = [  # two seeds at 480 (one with the ceilings), another N, another device
            (PROGRAM, ["480", "--seed=1", "--ceilings"]),
            (PROGRAM, ["480", "--seed=2", "--ladder"]),
            (PROGRAM, ["--size=240", "--seed=3"]),
            (FAKE_PROGRAM, ["480", "--seed=4"]),
        ]
        for i, (program, args) in enumerate(runs, 1):
            path = os.path.join(d, f"run{i}.json")
            p = run([program, *args, "--repeat=3", "--no-open", "--quiet", f"--json={path}"],
                    cwd=d, timeout=600)
            assert p.returncode == 0, p.stderr
            cls.files.append(path)
        cls.docs = []
        for path in cls.files:
            with open(path) as f:
                cls.docs.append(json.load(f))
        cls.out = os.path.join(d, "report")
        cls.made = report(*cls.files, "-o", cls.out)
        with open(os.path.join(cls.out, "index.html")) as f:
            cls.page = f.read()
        cls.parsed = Tables()
        cls.parsed.feed(cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_chart_loads_in_a_browser(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        self.assertIsNotNone(browser, "chromium is not installed")
        p = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                            "--virtual-time-budget=10000", "--dump-dom",
                            "file://" + os.path.join(self.out, "index.html")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           timeout=120)
        body = re.search(r"<body[^>]*>", p.stdout)
        self.assertIsNotNone(body, p.stdout[:500])
        count = re.search(r'data-images="(\d+)"', body.group(0))
        loaded = re.search(r'data-images-loaded="(\d+)"', body.group(0))
        self.assertIsNotNone(count, body.group(0))
        # Four run charts, one of GOP/s against N, one of two devices, one of the memory levels
        # and one roofline.
        self.assertEqual(int(count.group(1)), 8)
        self.assertEqual(loaded.group(1), count.group(1))

    def test_each_run_chart_plots_the_medians_and_extremes_of_its_json(self):
        for i, doc in enumerate(self.docs, 1):
            n = doc["run"]["n"]
            rows = self.parsed.tables[f"run-{i}.png"][1:]
            measured = [m for m in doc["measurements"] if not m["skipped"]]
            self.assertEqual([r[0] for r in rows], [m["label"] for m in measured])
            bars = 0
            for row, m in zip(rows, measured):
                e2e = [gops(n, t) for t in m["end_to_end_ms"]]
                self.assertTrue(close(row[4], statistics.median(e2e)), (row, m["label"]))
                self.assertTrue(close(row[5], min(e2e)) and close(row[6], max(e2e)), row)
                bars += 1
                if m["kernel_ms"]:
                    kernel = [gops(n, t) for t in m["kernel_ms"]]
                    self.assertTrue(close(row[1], statistics.median(kernel)), row)
                    bars += 1
                else:
                    self.assertEqual(row[1], "-")
            image = next(im for im in self.parsed.images if im["src"] == f"run-{i}.png")
            self.assertEqual(int(image["data-points"]), bars)

    def test_the_bars_are_fastest_first_the_ladder_among_them(self):
        for i, doc in enumerate(self.docs, 1):
            image = next(im for im in self.parsed.images if im["src"] == f"run-{i}.png")
            order = json.loads(image["data-order"])
            n = doc["run"]["n"]
            by_label = {m["label"]: m for m in doc["measurements"] if not m["skipped"]}
            self.assertEqual(sorted(order), sorted(by_label))

            def rate(m):
                return gops(n, statistics.median(m["kernel_ms"] or m["end_to_end_ms"]))
            rates = [rate(by_label[label]) for label in order]
            self.assertEqual(rates, sorted(rates, reverse=True), order)
            ladder = [label for label in order if by_label[label]["set"] == "ladder"]
            self.assertEqual(len(ladder), 8 if i == 2 else 0)

    def test_runs_of_one_device_at_one_n_share_the_y_axis_and_keep_their_bars_in_view(self):
        axes = {im["src"]: json.loads(im["data-y-axis"]) for im in self.parsed.images}
        # Runs 1 and 2: PoCL at 480; run 4 is the fake at 480, run 3 PoCL at 240.
        self.assertEqual(axes["run-1.png"], axes["run-2.png"])
        self.assertNotEqual(axes["run-1.png"], axes["run-4.png"])
        for i, doc in enumerate(self.docs, 1):
            n = doc["run"]["n"]
            whisker = max(gops(n, min(m[f] or [math.inf]))
                          for m in doc["measurements"] if not m["skipped"]
                          for f in ("kernel_ms", "end_to_end_ms"))
            top = axes[f"run-{i}.png"][1]
            self.assertGreater(top, whisker)
            # However far above the bars the integer peak is (run 1 measured it), the
            # highest bar of the group fills more than a quarter of the chart.
            group = [j for j, d in enumerate(self.docs, 1) if d["run"]["n"] == n
                     and d["run"]["backend"] == doc["run"]["backend"]]
            highest = max(gops(self.docs[j - 1]["run"]["n"], min(m[f] or [math.inf]))
                          for j in group for m in self.docs[j - 1]["measurements"]
                          if not m["skipped"] for f in ("kernel_ms", "end_to_end_ms"))
            self.assertGreater(highest / top, 0.25, (i, highest, top))
        self.assertIn("integer peak", self.page)

    def test_the_scaling_and_device_charts_hold_what_each_run_measured(self):
        scaling = self.parsed.tables["scaling-1.png"]
        self.assertEqual(scaling[0], ["algorithm", "N = 240", "N = 480"])
        pocl = [d for d in self.docs if d["run"]["backend"] == "opencl"]
        for row in scaling[1:]:
            for n, text in [(240, row[1]), (480, row[2])]:
                rates = [gops(n, statistics.median(m["kernel_ms"] or m["end_to_end_ms"]))
                         for d in pocl if d["run"]["n"] == n for m in d["measurements"]
                         if m["label"] == row[0] and not m["skipped"]]
                if rates:
                    self.assertTrue(close(text, statistics.median(rates)), (row, n))
                else:
                    self.assertEqual(text, "-", row)  # skipped at that size
        devices = self.parsed.tables["devices-480.png"]
        self.assertEqual(len(devices[0]), 3)  # the algorithm, PoCL and the fake

    def test_the_roofline_shows_each_kernel_of_the_run_with_ceilings(self):
        doc = self.docs[0]
        rows = self.parsed.tables["roofline-1.png"][1:]
        gpu = [m for m in doc["measurements"] if m["algorithm"] is not None and not m["skipped"]]
        self.assertEqual([r[0] for r in rows], [m["label"] for m in gpu])
        for row, m in zip(rows, gpu):
            # The JSON's figures as they are: the intensity, the bound and its share.
            self.assertTrue(close(row[1], m["roofline"]["ops_per_byte"]), row)
            self.assertEqual(row[4], m["roofline"]["binding"])
            self.assertTrue(close(row[5], m["roofline"]["binding_gops"]), row)
            self.assertTrue(close(row[6], 100 * m["roofline"]["fraction"]), row)
        image = next(im for im in self.parsed.images if im["src"] == "roofline-1.png")
        self.assertEqual(int(image["data-points"]), len(gpu))
        # The memory levels as the run found them, one row each.
        levels = self.parsed.tables["sweep-1.png"][1:]
        self.assertEqual([r[0] for r in levels],
                         [l["name"] for l in doc["run"]["ceilings"]["levels"]])
        self.assertNotIn("roofline-2.png", self.parsed.tables)  # a run without ceilings

    def test_a_file_from_before_the_sweep_keeps_its_own_roofline(self):
        # The run with the ceilings as a file written before the sweep: no levels, and each
        # roofline with the figures of the single-bandwidth model.
        doc = copy.deepcopy(self.docs[0])
        c = doc["run"]["ceilings"]
        for field in ("levels", "sweep", "shared_is_cache"):
            del c[field]
        for m in doc["measurements"]:
            if m.get("roofline"):
                m["roofline"] = {"integer_gops": c["integer_gops"], "global_gops": 1.0,
                                 "shared_gops": None, "attainable_gops": 1.0,
                                 "binding": "global",
                                 "integer_peak_fraction": m["roofline"]["integer_peak_fraction"],
                                 "fraction": m["roofline"]["fraction"]}
        _, parsed = report_of(self, doc)
        self.assertNotIn("sweep-1.png", parsed.tables)
        rows = parsed.tables["roofline-1.png"][1:]
        self.assertTrue(rows)
        self.assertTrue(all(r[5] == "global" for r in rows), rows)

    def test_each_run_opens_with_its_fastest_algorithm_as_the_json_gives_it(self):
        heads = {int(m.group(1)): (html.unescape(m.group(2)), float(m.group(3)))
                 for m in re.finditer(r'<p class="headline" data-run="(\d+)" '
                                      r'data-fastest="([^"]*)" data-gops="([^"]*)">', self.page)}
        self.assertEqual(sorted(heads), list(range(1, len(self.docs) + 1)))
        for i, doc in enumerate(self.docs, 1):
            n = doc["run"]["n"]
            gpu = [m for m in doc["measurements"] if m["algorithm"] is not None
                   and not m["skipped"]]
            rates = {m["label"]: statistics.median(gops(n, t) for t in
                                                   (m["kernel_ms"] or m["end_to_end_ms"]))
                     for m in gpu}
            fastest = max(rates, key=rates.get)
            self.assertEqual(heads[i][0], fastest)
            self.assertAlmostEqual(heads[i][1] / rates[fastest], 1, places=9)
            # The same sentence opens the report.
            answer = self.page.split('<section class="answer">')[1].split("</section>")[0]
            self.assertIn(html.escape(f"{fastest}, {rates[fastest]:.4g} GOP/s"), answer)
            # It names its run: the file, the host and the date.
            line = [h for h in re.findall(r"<p[^>]*>(.*?)</p>", answer)
                    if html.unescape(h).startswith(f"run{i}.json (")]
            self.assertEqual(len(line), 1, answer)
            self.assertIn(doc["run"]["date"], html.unescape(line[0]))
            self.assertIn(doc["run"]["host_name"], html.unescape(line[0]))
            # Said once on the whole page.
            self.assertEqual(self.page.count(line[0]), 1, line[0])

    def test_every_algorithm_has_one_colour_in_every_chart_and_on_the_programs_page(self):
        seen = {}
        for image in self.parsed.images:
            for label, colour in json.loads(image["data-colours"]).items():
                self.assertEqual(seen.setdefault(label, colour), colour, (label, image["src"]))
        # Seven algorithms, the host product and the eight kernels of the ladder (run 2).
        self.assertEqual(len(seen), 16)
        self.assertEqual(len(set(seen.values())), 16)
        for m in self.docs[0]["measurements"] + self.docs[1]["measurements"]:
            if m["algorithm"] is None:
                continue
            self.assertEqual(seen[m["label"]], m["colour"])
            # The bar image the program wrote for it: one pixel, blue, green, red.
            with open(os.path.join(self.tmp.name, f"GPU{m['algorithm']}.bmp"), "rb") as f:
                b, g, r = f.read()[54:57]
            self.assertEqual(m["colour"], f"#{r:02x}{g:02x}{b:02x}")

    def test_every_figure_stands_clear_above_its_whiskers_cap(self):
        # In display units: the bottom of the figure above each bar at least 4 px over the top
        # of its whisker (the cap's line is about 2 px), so that no whisker runs into a number.
        checked = 0
        for image in self.parsed.images:
            if not image["src"].startswith("run-"):
                continue
            tops = json.loads(image["data-whisker-tops"])
            boxes = json.loads(image["data-text-boxes"])
            for x, y in tops:
                above = [b for b in boxes if b[0] <= x <= b[2] and b[1] >= y - 20]
                self.assertTrue(above, (image["src"], x, y))
                gap = min(b[1] for b in above) - y
                self.assertGreaterEqual(gap, 4, (image["src"], x, y, gap))
                checked += 1
        self.assertGreater(checked, 20)

    def test_no_two_texts_or_points_of_a_chart_overlap(self):
        roofline = next(im for im in self.parsed.images if im["src"] == "roofline-1.png")
        boxes = json.loads(roofline["data-text-boxes"])
        # The roofs are named in the legend; a point has a name beside it only where one drawn
        # before it covers it.
        points = json.loads(roofline["data-point-boxes"])
        covered = sum(any(overlap(p, q) for q in points[:k]) for k, p in enumerate(points))
        self.assertEqual(len(boxes), covered)
        sweep = next(im for im in self.parsed.images if im["src"] == "sweep-1.png")
        measured = [l for l in self.docs[0]["run"]["ceilings"]["levels"] if l["measured"]]
        self.assertEqual(len(json.loads(sweep["data-text-boxes"])), len(measured))
        for image in self.parsed.images:
            apart(self, image)
        run_chart = next(im for im in self.parsed.images if im["src"] == "run-2.png")
        # A figure above each bar: 15 kernel-only, 16 end to end.
        self.assertEqual(len(json.loads(run_chart["data-text-boxes"])), 31)

    def test_two_levels_side_by_side_at_one_rate_keep_their_names_apart(self):
        # The sweep's first two measured levels doctored to touch and to share a rate: their
        # names, each above its line, would cover each other (a real run here did so).
        # Whatever levels this host's sweep resolved (one, on some), the chart gets two.
        doc = copy.deepcopy(self.docs[0])
        level = {"measured": True, "samples": 2, "note": None}
        levels = [dict(level, name="L1", from_bytes=524288.0, to_bytes=1048576.0, gbps=300.0),
                  dict(level, name="L2", from_bytes=1363148.8, to_bytes=4194304.0, gbps=290.0)]
        doc["run"]["ceilings"]["levels"] = levels
        _, parsed = report_of(self, doc)
        sweep = next(im for im in parsed.images if im["src"] == "sweep-1.png")
        self.assertEqual(len(json.loads(sweep["data-text-boxes"])), len(levels))
        apart(self, sweep)

    def test_the_warnings_column_is_a_few_words_per_run(self):
        for row in self.parsed.tables["facts"][1:]:
            self.assertLessEqual(len(row[10]), 60, row[10])
            self.assertNotIn("matmul-bench:", row[10])

    def test_the_facts_table_has_a_row_per_run_with_its_ceilings(self):
        facts = self.parsed.tables["facts"]
        self.assertEqual(len(facts), 1 + len(self.docs))
        for row, doc in zip(facts[1:], self.docs):
            self.assertEqual(row[2], doc["run"]["device"])
            self.assertEqual(row[7], str(doc["run"]["seed"]))
            self.assertEqual(row[8], "3")
            c = doc["run"].get("ceilings")
            self.assertEqual(row[11] == "-", c is None, row)
            if c:
                self.assertIn(f"integer {c['integer_gops']:.4g} GOP/s", row[11])


    def test_the_warnings_count_measurements_and_list_each_warning_once(self):
        doc = copy.deepcopy(self.docs[0])  # with the ceilings
        by_label = {m["label"]: m for m in doc["measurements"]}
        warned, unwarned = "algoritam 11 (podjela 1*1)", "algoritam 22 (podjela 2*2)"
        for label in (warned, unwarned):
            m = by_label[label]
            for field in ("end_to_end_ms", "kernel_ms"):
                set_samples(doc, m, field, [m[field][0], m[field][0] * 1.5, m[field][0] * 1.1])
        quiet = [m for m in doc["measurements"] if m["label"] not in (warned, unwarned)]
        for m in quiet:  # the others steady, whatever this machine gave
            for field in ("end_to_end_ms", "kernel_ms"):
                if m[field]:
                    set_samples(doc, m, field, [m[field][0]] * len(m[field]))
        doc["run"]["warnings"] = [
            f"matmul-bench: warning: {warned}: the slowest of 3 repeats took 1.50x the fastest; "
            "its figures are noisy",
            "matmul-bench: warning: the integer multiply-add ceiling: the fastest of 5 launches "
            "ran 1.30x the slowest; the ceiling is noisy",
            "matmul-bench: warning: the global memory ceiling: the fastest of 5 launches ran "
            "1.20x the slowest; the ceiling is noisy",
        ]
        page, parsed = report_of(self, doc)
        badge = parsed.tables["facts"][1][10]
        self.assertIn(f"2 of {len(doc['measurements'])} noisy", badge)
        self.assertIn("noisy ceilings", badge)
        listed = re.findall(r"<li>([^<]*)</li>", page.split("every warning")[1])
        self.assertEqual(len(listed), len(set(listed)), listed)
        self.assertEqual(len(listed), 4, listed)  # the run's three, and 22's spread
        self.assertEqual(sum(warned in html.unescape(w) for w in listed), 1, listed)
        self.assertEqual(sum(unwarned in html.unescape(w) for w in listed), 1, listed)

    def test_roofline_points_hold_their_values_and_a_covered_one_is_named(self):
        doc = copy.deepcopy(self.docs[0])
        by_label = {m["label"]: m for m in doc["measurements"]}
        a, b = by_label["algoritam 15 (podjela 1*5)"], by_label["algoritam 16 (podjela 1*6)"]
        for field in ("model", "roofline", *[f for f in a if f.startswith(("kernel_ms",
                                                                            "gops_kernel"))]):
            b[field] = copy.deepcopy(a[field])
        _, parsed = report_of(self, doc)
        roofline = next(im for im in parsed.images if im["src"] == "roofline-1.png")
        boxes = json.loads(roofline["data-point-boxes"])
        self.assertEqual(len(boxes), int(roofline["data-points"]))
        apart(self, roofline)
        # Every point at its own figures (a point moved off them once sat above the integer
        # roof it was under), the two that coincide on one spot, and a name beside each point
        # that another covers, and no other text.
        values = json.loads(roofline["data-point-values"])
        shown = [m for m in doc["measurements"] if m.get("roofline") and m.get("gops_kernel")]
        wanted = [[m["roofline"]["ops_per_byte"], m["gops_kernel"]] for m in shown]
        if "ops_per_byte" not in (shown[0]["roofline"] or {}) or \
                shown[0]["roofline"]["ops_per_byte"] is None:
            wanted = None  # the model's two panels: held by their boxes below
        if wanted is not None:
            self.assertEqual(sorted(map(tuple, values)), sorted(map(tuple, wanted)))
        at = {tuple(box) for box in boxes}
        self.assertLess(len(at), len(boxes))
        covered = sum(any(overlap(p, q) for q in boxes[:k]) for k, p in enumerate(boxes))
        self.assertGreater(covered, 0)
        self.assertEqual(len(json.loads(roofline["data-text-boxes"])), covered)
        # The table keeps the figures exact.
        rows = {r[0]: r for r in parsed.tables["roofline-1.png"][1:]}
        self.assertEqual(rows[a["label"]][1:], rows[b["label"]][1:])


def lab(colour):
    """CIELAB (D65) of an sRGB colour "#rrggbb"."""
    def linear(c):
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(int(colour[k:k + 2], 16) / 255) for k in (1, 3, 5))
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883

    def f(t):
        return t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116
    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


class Colours(unittest.TestCase):
    def test_every_two_colours_that_can_be_shown_together_are_far_apart(self):
        # A chart can set every registry row, the host product and each scheme's best point
        # side by side (--ladder --explore=all): every pair of their colours is apart.
        with open(os.path.join(SOURCE, "kernels", "algorithms.def")) as f:
            rows = re.findall(r'^MM_ALGORITHM\(.*"([^"]+)", 0x([0-9a-f]{6}),', f.read(), re.M)
        with open(os.path.join(SOURCE, "tools", "matmul_report", "charts.py")) as f:
            host = re.search(r'^HOST_COLOUR = "(#[0-9a-f]{6})"', f.read(), re.M).group(1)
        with open(os.path.join(SOURCE, "host", "explore", "space.h")) as f:
            schemes = re.findall(r'\{"([a-z-]+)", kernels::Scheme::.*?,\s*(?:true|false),\s*'
                                 r'0x([0-9a-f]{6})\}', f.read(), re.S)
        self.assertEqual(len(schemes), 5, schemes)
        colours = [(label, f"#{rgb}") for label, rgb in rows + schemes] + [("host", host)]
        self.assertGreaterEqual(len(colours), 19)
        self.assertAlmostEqual(lab("#ffffff")[0], 100, places=2)  # the conversion's white
        for i, (a, ca) in enumerate(colours):
            for b, cb in colours[i + 1:]:
                self.assertGreaterEqual(math.dist(lab(ca), lab(cb)), 20, (a, ca, b, cb))


class Fleet(unittest.TestCase):
    def test_a_slow_node_is_flagged_and_named_first(self):
        with scratch() as d:
            path = os.path.join(d, "real.json")
            p = run([PROGRAM, "480", "--repeat=3", "--no-open", "--quiet", f"--json={path}"],
                    cwd=d, timeout=600)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(path) as f:
                real = json.load(f)
            # Three nodes with the same device: one of them doctored slow (kernel times x1.5).
            files = []
            for host, factor in [("node-a", 1.0), ("node-slow", 1.5), ("node-c", 1.0)]:
                doc = copy.deepcopy(real)
                doc["run"]["host_name"] = host
                for m in doc["measurements"]:
                    # A slower node: its samples, their figures and its rate, as its run gives them.
                    m["kernel_ms"] = [t * factor for t in m["kernel_ms"]]
                    for field in ("kernel_ms_median", "kernel_ms_min", "kernel_ms_max"):
                        if m.get(field) is not None:
                            m[field] *= factor
                    for field in ("gops_kernel", "gops_kernel_min", "gops_kernel_max"):
                        if m.get(field) is not None:
                            m[field] /= factor
                    # Quiet nodes (their samples' rates within 0.5 %), whatever this host's
                    # load gave the real run: a node's own spread widens the fleet's allowance.
                    if m.get("gops_kernel") is not None:
                        m["gops_kernel_min"] = m["gops_kernel"] / 1.005
                        m["gops_kernel_max"] = m["gops_kernel"] * 1.005
                files.append(os.path.join(d, f"{host}.json"))
                with open(files[-1], "w") as f:
                    json.dump(doc, f)
            out = os.path.join(d, "out")
            p = report(*files, "-o", out, "--fleet")
            self.assertEqual(p.returncode, 1, p.stderr)
            flagged = [l for l in p.stderr.splitlines() if l.startswith("tools/report: flagged:")]
            gpu = [m for m in real["measurements"] if m["algorithm"] is not None]
            self.assertEqual(len(flagged), len(gpu))  # every kernel of the slow node, no other
            self.assertTrue(all(" node-slow / " in l and "0.67x the fleet median" in l
                                for l in flagged), flagged)
            with open(os.path.join(out, "index.html")) as f:
                tables = Tables()
                tables.feed(f.read())
            rows = tables.tables["fleet-1"][1:]
            self.assertEqual([r[0].split(" / ")[0] for r in rows][0], "node-slow")
            self.assertEqual(len(rows), 3)
            for row in rows[1:]:
                self.assertTrue(all(c in ("1.000", "-") for c in row[1:]), row)
            # Held against a baseline of the healthy node instead, only the slow node is out.
            p = report(*files, "-o", out, "--fleet", "--baseline", files[0])
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertTrue(all("node-slow" in l and "the baseline" in l
                                for l in p.stderr.splitlines() if "flagged" in l))
            # Without --fleet the report has no fleet and exits 0.
            p = report(*files, "-o", os.path.join(d, "plain"))
            self.assertEqual(p.returncode, 0, p.stderr)


    @staticmethod
    def nodes_at(directory, real, rates, spreads=None):
        """The run as one file per node, each with its hosts' exact rate (its samples' rates
        within 1 % of it, or as far apart as spreads gives for the host); their paths."""
        files = []
        for host, rate in rates:
            wide = math.sqrt((spreads or {}).get(host, 1.01 ** 2))
            doc = copy.deepcopy(real)
            doc["run"]["host_name"] = host
            for m in doc["measurements"]:
                if m["algorithm"] is not None:
                    m["gops_kernel"] = rate
                    m["kernel_ms_min"], m["kernel_ms_max"] = 1e-9, 1e9
                    # Within 1 % of it, a quiet node's spread.
                    m["gops_kernel_min"], m["gops_kernel_max"] = rate / wide, rate * wide
            files.append(os.path.join(directory, f"{host}.json"))
            with open(files[-1], "w") as f:
                json.dump(doc, f)
        return files

    def test_a_node_is_slow_only_past_its_own_and_the_fleets_spread(self):
        # Four nodes at 4 GOP/s and one at 3.56 (0.89x, past the 10 % band). Quiet, it is
        # flagged with its figures; with its own samples 1.2x apart, or the fleet's, it is not.
        with scratch() as d:
            with open(small_run(self, d)) as f:
                real = json.load(f)
            cases = [({}, True), ({"slow": 1.2}, False), ({h: 1.2 for h in "abcd"}, False)]
            for spreads, flagged in cases:
                with self.subTest(spreads=spreads):
                    files = self.nodes_at(d, real, [("a", 4.0), ("b", 4.0), ("slow", 3.56),
                                                    ("c", 4.0), ("d", 4.0)], spreads)
                    p = report(*files, "-o", os.path.join(d, "out"), "--fleet")
                    lines = [l for l in p.stderr.splitlines() if "flagged:" in l]
                    self.assertEqual(p.returncode, 1 if flagged else 0, p.stderr)
                    self.assertEqual(bool(lines), flagged, p.stderr)
                    self.assertTrue(all("slow / " in l and "0.89x the fleet median (its own "
                                        "spread 1.02x, the fleet's 1.02x, band 10 %: allowance "
                                        "10 %)" in l for l in lines), lines)

    def test_a_faster_node_is_named_but_fails_nothing(self):
        with scratch() as d:
            with open(small_run(self, d)) as f:
                real = json.load(f)
            files = self.nodes_at(d, real, [("a", 4.0), ("fast", 6.0), ("c", 4.0)])
            out = os.path.join(d, "out")
            p = report(*files, "-o", out, "--fleet")
            with open(os.path.join(out, "index.html")) as f:
                page = f.read()
        # 1.5x the fleet's median: named as faster, marked, and the status stays 0.
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("tools/report: flagged:", p.stderr)
        faster = [l for l in p.stderr.splitlines() if l.startswith("tools/report: faster:")]
        self.assertTrue(faster and all("fast / " in l and "1.50x" in l for l in faster), p.stderr)
        self.assertIn('<td class="faster">&#x25b2; 1.500</td>', page)
        self.assertNotIn('class="flagged"', page)

    def test_a_fleet_opens_with_one_sentence(self):
        with scratch() as d:
            with open(small_run(self, d)) as f:
                real = json.load(f)
            files = self.nodes_at(d, real, [(f"n{k}", 4.0 + k / 10) for k in range(4)])
            out = os.path.join(d, "out")
            report(*files, "-o", out, "--fleet")
            with open(os.path.join(out, "index.html")) as f:
                page = f.read()
        answer = page.split('<section class="answer">')[1].split("</section>")[0]
        sentences = re.findall(r"<p[^>]*>(.*?)</p>", answer)
        self.assertEqual(len(sentences), 1, answer)
        self.assertTrue(html.unescape(sentences[0]).startswith("A fleet of 4 runs at N = 96: "
                                                               "the fastest is "), sentences)
        self.assertIn("at 4 to 4.3 GOP/s", html.unescape(sentences[0]))

    def test_the_band_edge_and_the_order_of_the_runs_within_it(self):
        with scratch() as d:
            with open(small_run(self, d)) as f:
                real = json.load(f)

            def nodes(rates, band):
                files = self.nodes_at(d, real, rates)
                out = os.path.join(d, "out")
                p = report(*files, "-o", out, "--fleet", f"--band={band}")
                self.assertIn(p.returncode, (0, 1), p.stderr)
                with open(os.path.join(out, "index.html")) as f:
                    tables = Tables()
                    tables.feed(f.read())
                return p, [r[0].split(" / ")[0] for r in tables.tables["fleet-1"][1:]]

            # Exactly on the band (0.75 of the median, band 25 %): not flagged.
            p, order = nodes([("a", 4.0), ("edge", 3.0), ("c", 4.0)], 25)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(order, ["a", "edge", "c"])
            # The flagged run first; the runs within the band keep their order, however close
            # to its edge they are.
            p, order = nodes([("a", 4.0), ("inside", 3.6), ("c", 4.0), ("slow", 2.0),
                              ("e", 4.0)], 25)
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertEqual(order, ["slow", "a", "inside", "c", "e"])


class Refused(unittest.TestCase):
    def test_files_that_are_not_runs_of_this_version(self):
        with scratch() as d:
            cases = [("text.json", "not json at all", "is not matmul-bench JSON"),
                     ("other.json", json.dumps({"run": {"program": "clpeak"}}),
                      "is not matmul-bench JSON"),
                     ("future.json", json.dumps({"run": {"program": "matmul-bench",
                                                         "schema_version": 99},
                                                 "measurements": []}),
                      "has schema version 99; this report reads version 2"),
                     ("empty.json", "", "is empty, not matmul-bench JSON"),
                     ("blank.json", "\n  \n", "is empty, not matmul-bench JSON")]
            for name, text, message in cases:
                with self.subTest(name=name):
                    path = os.path.join(d, name)
                    with open(path, "w") as f:
                        f.write(text)
                    p = report(path, "-o", os.path.join(d, "out"))
                    self.assertEqual(p.returncode, 2, p.stderr)
                    self.assertIn(message, p.stderr)
                    self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)  # no traceback
                    p = report("--compare", path, path)
                    self.assertEqual(p.returncode, 2, p.stderr)

    def test_an_output_that_cannot_be_a_folder(self):
        with scratch() as d:
            path = small_run(self, d)
            with open(os.path.join(d, "a-file"), "w") as f:
                f.write("x")
            for out, message in [(os.path.join(d, "a-file"), "it exists and is not a folder"),
                                 ("/proc/rep", "-o /proc/rep: ")]:
                with self.subTest(out=out):
                    p = report(path, "-o", out)
                    self.assertEqual(p.returncode, 2, p.stderr)
                    self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                    self.assertIn(message, p.stderr)


class Inputs(unittest.TestCase):
    def test_the_programs_other_exports_are_named_with_the_fix(self):
        with scratch() as d:
            p = run([FAKE_PROGRAM, "--size=96", "--only=11", "--no-open", "--gbench=g.json",
                     "--bmf=b.json", "--gab-ms=a.json"], cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            for name, export in [("g.json", "Google Benchmark export (--gbench)"),
                                 ("b.json", "Bencher Metric Format export (--bmf)"),
                                 ("a.json", "github-action-benchmark export (--gab-ms or "
                                            "--gab-gops)")]:
                with self.subTest(export=export):
                    p = report(os.path.join(d, name), "-o", os.path.join(d, "out"))
                    self.assertEqual(p.returncode, 2)
                    self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                    self.assertIn(f"is the program's {export}; give the file of its --json",
                                  p.stderr)

    def test_without_o_it_writes_report_and_keeps_off_a_folder_that_is_not_one(self):
        with scratch() as d:
            path = small_run(self, d)
            p = report(path, cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(os.path.exists(os.path.join(d, "report", "index.html")))
            p = report(path, cwd=d)  # an earlier report is written over
            self.assertEqual(p.returncode, 0, p.stderr)
            other = os.path.join(d, "elsewhere")
            os.makedirs(os.path.join(other, "report"))
            with open(os.path.join(other, "report", "notes.txt"), "w") as f:
                f.write("mine")
            p = report(path, cwd=other)
            self.assertEqual(p.returncode, 2)
            self.assertIn("report/ holds files that are not a report; give -o DIR", p.stderr)
            self.assertEqual(os.listdir(os.path.join(other, "report")), ["notes.txt"])

    def test_a_mistyped_option_gets_the_nearest_one(self):
        for args, line in [(["--comapre", "a.json", "b.json"],
                            "tools/report: unknown option '--comapre'; did you mean --compare?"),
                           (["--fleet", "--bnad=5", "a.json"],
                            "tools/report: unknown option '--bnad=5'; did you mean --band?"),
                           (["--frobnicate"], "tools/report: unknown option '--frobnicate' "
                                              "(see --help)")]:
            with self.subTest(args=args):
                p = report(*args)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stderr, line + "\n")

    def test_band_or_tasks_without_fleet_is_refused(self):
        for option in ("--band=5", "--tasks=tasks.json"):
            with self.subTest(option=option), scratch() as d:
                path = small_run(self, d)
                p = report(path, option)
            self.assertEqual(p.returncode, 2)
            self.assertIn("--band, --baseline and --tasks go with --fleet", p.stderr)


class NamedTwice(unittest.TestCase):
    def test_a_file_named_twice_is_one_run(self):
        with scratch() as d:
            path = small_run(self, d)
            p = report(path, "./run.json", "-o", os.path.join(d, "out"), cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("tools/report: warning: ./run.json is named twice; it counts once",
                          p.stderr)
            with open(os.path.join(d, "out", "index.html")) as f:
                tables = Tables()
                tables.feed(f.read())
            facts = next(rows for chart, rows in tables.tables.items() if "fact" in chart)
            self.assertEqual(len(facts), 2, facts)  # the heading and one run


BUSY_WARNING = ("matmul-bench: warning: the machine is busy (3 other runnable tasks on 2 "
                "cores); times may be inflated")


class Compare(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch()
        path = os.path.join(cls.tmp.name, "real.json")
        p = run([PROGRAM, "480", "--seed=5", "--repeat=3", "--no-open", "--quiet",
                 f"--json={path}"], cwd=cls.tmp.name, timeout=600)
        assert p.returncode == 0, p.stderr
        with open(path) as f:
            cls.real = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fixture(self, name, spread, scale=None, warnings=()):
        """The real run with every kernel sample set about its median (spread: factors of it),
        the algorithms in scale multiplied by their factor, and the run's warnings these (none
        of the real run's, which depend on the machine's load)."""
        doc = copy.deepcopy(self.real)
        doc["run"]["warnings"] = list(warnings)
        for m in doc["measurements"]:
            field = "kernel_ms" if m["kernel_ms"] else "end_to_end_ms"
            base = statistics.median(m[field]) or 1.0
            factor = (scale or {}).get(m["algorithm"], 1.0)
            set_samples(doc, m, field, [base * s * factor for s in spread])
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            json.dump(doc, f)
        return path

    def verdicts(self, base, new, *args):
        p = report("--compare", base, new, *args)
        rows = [line.split(" | ") for line in p.stdout.splitlines()
                if line.startswith("| ") and not line.startswith("| algorithm")]
        return p, {r[0][2:]: r[-1].rstrip(" |") for r in rows}

    def test_verdicts_and_status(self):
        six = [0.99, 0.995, 1.0, 1.0, 1.005, 1.01]
        three = [0.99, 1.0, 1.01]
        wide, wide3 = [0.7, 0.85, 1.0, 1.0, 1.15, 1.3], [0.8, 1.0, 1.2]
        noisy3 = [0.8, 1.0, 1.34 * 0.8]  # spread 1.34x
        nine = [0.985, 0.99, 0.995, 0.998, 1.0, 1.002, 1.005, 1.01, 1.015]
        label16 = next(m["label"] for m in self.real["measurements"] if m["algorithm"] == 16)
        label11 = next(m["label"] for m in self.real["measurements"] if m["algorithm"] == 11)
        label33 = next(m["label"] for m in self.real["measurements"] if m["algorithm"] == 33)
        base6, base3 = self.fixture("base6.json", six), self.fixture("base3.json", three)
        cases = [
            # (what, base, new, status, {label: verdict} for the changed ones)
            ("the same file twice", base6, base6, 0, {}),
            ("one algorithm 1.3 times slower", base6,
             self.fixture("slow11.json", six, {11: 1.3}), 1, {label11: "slower"}),
            # 3 against 3 can show no p below 0.10: every verdict is inconclusive.
            ("the same with three samples each", base3,
             self.fixture("slow11-3.json", three, {11: 1.3}), 0, None),
            # A run that warned of a busy machine raises the bar to 20 %: 1.3x beyond it, its
            # samples apart, is still slower.
            ("one algorithm 1.3 times slower, the new run busy", base6,
             self.fixture("slow11-busy.json", six, {11: 1.3}, [BUSY_WARNING]), 1,
             {label11: "slower (allowance 20 % (the NEW run was busy))"}),
            ("one algorithm 1.1 times slower, the new run busy", base6,
             self.fixture("slow11-busy-10.json", six, {11: 1.1}, [BUSY_WARNING]), 0,
             {label11: "inconclusive (a change of 1.100x (95 % of that ratio 1.089..1.111), beyond "
                       "the threshold but within the busy run's allowance: measure again on a "
                       "quieter machine, or pair the builds with tools/ab (allowance 20 % (the "
                       "NEW run was busy)))"}),
            ("everything 2 % slower, within the threshold", base6,
             self.fixture("two-percent.json", six, {a: 1.02 for a in
                                                    [1, 11, 16, 15, 22, 26, 33, None]}), 0, {}),
            ("one algorithm faster", base6, self.fixture("fast33.json", six, {33: 0.7}), 0,
             {label33: "faster"}),
            # The threshold and the test disagree: a median past the threshold whose samples
            # the U test cannot tell apart, and the same with ranges that overlap.
            ("a median 10 % slower in samples that overlap", self.fixture("wide6.json", wide),
             self.fixture("wide6-slow11.json", wide, {11: 1.1}), 0, None),
            ("the same with three samples each", self.fixture("wide3.json", wide3),
             self.fixture("wide3-slow11.json", wide3, {11: 1.1}), 0, None),
            # The verdicts that say what the data can show.
            ("3 vs 3 noisy samples", self.fixture("noisy3.json", noisy3),
             self.fixture("noisy3-b.json", noisy3, {11: 1.05}), 0, None),
            ("9 vs 9, one kernel 1.3 times slower", self.fixture("nine.json", nine),
             self.fixture("nine-slow.json", nine, {16: 1.3}), 1, {label16: "slower"}),
            ("9 vs 9 of the same build", self.fixture("nine-a.json", nine),
             self.fixture("nine-b.json", list(reversed(nine))), 0, {}),
        ]
        for what, base, new, status, changed in cases:
            with self.subTest(what):
                p, verdicts = self.verdicts(base, new)
                self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                self.assertEqual(len(verdicts), len(self.real["measurements"]))
                for label, verdict in verdicts.items():
                    if changed is None:  # the data cannot tell: every verdict says so
                        self.assertTrue(verdict.startswith("inconclusive ("), (label, verdict))
                    else:
                        self.assertEqual(verdict, changed.get(label, "no change"), label)
        # Inconclusive results fail only under --strict, with their own status.
        p, _ = self.verdicts(self.fixture("noisy3-s.json", noisy3),
                             self.fixture("noisy3-t.json", noisy3), "--strict")
        self.assertEqual(p.returncode, 3, p.stdout)

    def test_the_ratio_column_says_which_ratio_it_is(self):
        six = [0.99, 0.995, 1.0, 1.0, 1.005, 1.01]
        p, _ = self.verdicts(self.fixture("r-a.json", six), self.fixture("r-b.json", six))
        self.assertIn("| new / base (of the medians) |", p.stdout)

    def test_a_busy_pair_calls_a_real_regression_and_names_a_common_drift(self):
        six = [0.99, 0.995, 1.0, 1.0, 1.005, 1.01]
        every = {m["algorithm"]: 1.15 for m in self.real["measurements"]}
        label16 = next(m["label"] for m in self.real["measurements"] if m["algorithm"] == 16)
        base = self.fixture("drift-base.json", six, None, [BUSY_WARNING])
        # Everything 1.15x slower on a busy pair: the machine drifted, no kernel did.
        p, verdicts = self.verdicts(base, self.fixture("drift.json", six, every, [BUSY_WARNING]))
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertTrue(all(v.startswith(("no change", "inconclusive")) for v in verdicts.values()),
                        verdicts)
        self.assertIn("the runs moved together by 1.150x", p.stdout)
        # One kernel 2x slower beside that drift: slower, status 1.
        p, verdicts = self.verdicts(
            base, self.fixture("drift-16.json", six, {**every, 16: 2.3}, [BUSY_WARNING]))
        self.assertEqual(p.returncode, 1, p.stdout)
        self.assertTrue(verdicts[label16].startswith("slower (against a common drift of 1.150x"),
                        verdicts[label16])
        self.assertEqual(sum(v.startswith("slower") for v in verdicts.values()), 1, verdicts)

    def test_runs_with_no_size_in_common_are_refused(self):
        doc = copy.deepcopy(self.real)
        for m in doc["measurements"]:
            m["n"] = 960
        doc["run"]["n"] = 960
        other = os.path.join(self.tmp.name, "at-960.json")
        with open(other, "w") as f:
            json.dump(doc, f)
        p = report("--compare", self.fixture("at-480.json", [0.99, 1.0, 1.01]), other)
        self.assertEqual(p.returncode, 2, p.stdout)
        self.assertIn("have no N in common (N = 480 and N = 960)", p.stderr)

    def test_a_side_whose_run_warned_is_marked(self):
        doc = copy.deepcopy(self.real)
        doc["run"]["warnings"] = ["matmul-bench: warning: the machine is busy (3 other runnable "
                                  "tasks on 2 cores); times may be inflated"]
        busy = os.path.join(self.tmp.name, "busy.json")
        with open(busy, "w") as f:
            json.dump(doc, f)
        quiet = copy.deepcopy(self.real)
        quiet["run"]["warnings"] = []
        calm = os.path.join(self.tmp.name, "calm.json")
        with open(calm, "w") as f:
            json.dump(quiet, f)
        p = report("--compare", calm, busy)
        self.assertIn("* that run warned of a busy machine or noisy figures", p.stdout)
        rows = [l for l in p.stdout.splitlines() if l.startswith("| algoritam")]
        self.assertTrue(rows and all(r.split(" | ")[7].endswith("%*") for r in rows), rows)
        self.assertTrue(all(not r.split(" | ")[6].endswith("*") for r in rows), rows)

    def test_a_threshold_above_the_change_hides_it(self):
        six = [0.99, 0.995, 1.0, 1.0, 1.005, 1.01]
        p, verdicts = self.verdicts(self.fixture("b.json", six),
                                    self.fixture("n.json", six, {11: 1.3}), "--threshold=40")
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertEqual(set(verdicts.values()), {"no change"})


if __name__ == "__main__":
    unittest.main()
