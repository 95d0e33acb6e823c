"""The report's and compare's reader under malformed files, by Hypothesis: documents made by
mutating real runs (a field deleted, given another type, NaN or an infinity, a negative or zero
time, a median outside its samples, an extra field, a huge array, the text truncated). Every
input either loads and is reported, or is refused in one line naming the file and the field,
with nothing written; never a traceback. The budget is MATMUL_FUZZ_EXAMPLES examples per target
(60 by default, derandomized so that CI tries the same ones; MATMUL_FUZZ_RANDOM=1 for new
ones)."""
import contextlib
import copy
import io
import json
import math
import os
import sys
import tempfile
import unittest

from hypothesis import HealthCheck, given, settings, strategies as st

from support import FAKE_PROGRAM, PROGRAM, SOURCE, run, scratch

sys.path.insert(0, os.path.join(SOURCE, "tools"))
from matmul_report.compare import compare  # noqa: E402
from matmul_report.page import make_report  # noqa: E402
from matmul_report.reader import NotARun, load  # noqa: E402

EXAMPLES = int(os.environ.get("MATMUL_FUZZ_EXAMPLES", "60"))
BUDGET = settings(max_examples=EXAMPLES, deadline=None, database=None,
                  derandomize=os.environ.get("MATMUL_FUZZ_RANDOM") != "1",
                  suppress_health_check=list(HealthCheck))


def real_runs():
    """Real runs' documents: the recording fake with every kind of measurement it takes, and
    PoCL exploring a small space."""
    docs = []
    for args in ([FAKE_PROGRAM, "--size=96", "--ceilings", "--cache=both", "--verify",
                  "--ladder", "--repeat=2", "--interleave"],
                 [PROGRAM, "--size=96", "--explore=shared-sum", "--rows=1-2", "--columns=1-2",
                  "--only=22", "--explore-samples=2"]):
        with scratch() as d:
            p = run([*args, "--no-open", "--quiet", "--json=run.json"], cwd=d, timeout=300)
            assert p.returncode == 0, p.stderr
            with open(os.path.join(d, "run.json")) as f:
                docs.append(json.load(f))
    return docs


DOCS = real_runs()


def places(value, at=()):
    """Every place in a document, as the keys and indices leading to it (long lists by their
    first three items)."""
    yield at
    if isinstance(value, dict):
        for k, v in value.items():
            yield from places(v, at + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value[:3]):
            yield from places(v, at + (i,))


ODD = st.one_of(st.none(), st.booleans(), st.integers(-3, 3), st.just(10 ** 30),
                st.floats(allow_nan=True, allow_infinity=True), st.text(max_size=4),
                st.just([]), st.just({}), st.just([-1.0, 0.0]), st.just(["x"]),
                st.just([[]]), st.just({"x": 1}), st.just([1.0] * 100000))


@st.composite
def malformed(draw):
    """A mutated real document, as its text."""
    doc = copy.deepcopy(draw(st.sampled_from(DOCS)))
    how = draw(st.sampled_from(["replace", "replace", "replace", "delete", "extra", "outside",
                                "truncate"]))
    if how == "truncate":
        text = json.dumps(doc)
        return text[:draw(st.integers(0, len(text) - 1))]
    if how == "outside":
        m = draw(st.sampled_from([m for m in doc["measurements"] if m["end_to_end_ms"]]))
        field = draw(st.sampled_from(["end_to_end_ms_median", "kernel_ms_median",
                                      "gops_end_to_end", "gops_kernel", "end_to_end_ms_min"]))
        m[field] = draw(st.sampled_from([1e9, 1e-9, 0.0, -5.0]))
        return json.dumps(doc)
    at = draw(st.sampled_from([p for p in places(doc) if p]))
    parent = doc
    for k in at[:-1]:
        parent = parent[k]
    if how == "delete":
        del parent[at[-1]]
    elif how == "extra" and isinstance(parent, dict):
        parent[draw(st.text(min_size=1, max_size=6))] = draw(ODD)
    else:
        parent[at[-1]] = draw(ODD)
    return json.dumps(doc, allow_nan=True)


def outcome(test, call, path, out=None):
    """Runs a reader's call: it returns, or refuses the file in one line naming it (and then
    wrote nothing). Anything else fails the test with its traceback."""
    quiet = io.StringIO()
    try:
        with contextlib.redirect_stdout(quiet), contextlib.redirect_stderr(quiet):
            call()
    except NotARun as e:
        said = str(e)
        test.assertNotIn("\n", said)
        test.assertIn(path, said)
        if out is not None:
            test.assertFalse(os.path.exists(out), f"{out} written for a refused file: {said}")
        return "refused"
    return "taken"


class MalformedRuns(unittest.TestCase):
    seen = {"refused": 0, "taken": 0}

    @given(malformed())
    @BUDGET
    def report_of_each(self, text):
        with tempfile.TemporaryDirectory() as d:
            path, out = os.path.join(d, "run.json"), os.path.join(d, "report")
            with open(path, "w") as f:
                f.write(text)
            self.seen[outcome(self, lambda: make_report([path], out), path, out)] += 1

    def test_the_report_takes_or_refuses_each_file_in_one_line(self):
        self.report_of_each()
        # The mutations are not all refused (nor all taken): the budget tries both paths.
        self.assertGreater(self.seen["refused"], 0, self.seen)
        self.assertGreater(self.seen["taken"], 0, self.seen)

    @given(malformed())
    @BUDGET
    def test_compare_takes_or_refuses_each_file_in_one_line(self, text):
        with tempfile.TemporaryDirectory() as d:
            base, new = os.path.join(d, "base.json"), os.path.join(d, "new.json")
            with open(base, "w") as f:
                json.dump(DOCS[0], f)
            with open(new, "w") as f:
                f.write(text)
            outcome(self, lambda: compare(base, new, 5.0, False), new)


def spliced():
    """Bytes rather than documents: a real run's text with bytes put in, cut out or replaced at
    random places (bytes that are not UTF-8, NULs, a byte-order mark), or bytes alone."""
    text = json.dumps(DOCS[0]).encode()
    cut = st.integers(0, len(text))
    edit = st.tuples(cut, st.integers(0, 64), st.binary(max_size=16))

    def applied(edits):
        out = text
        for at, length, put in edits:
            out = out[:at] + put + out[at + length:]
        return out
    return st.one_of(st.lists(edit, min_size=1, max_size=4).map(applied),
                     st.binary(max_size=512),
                     st.sampled_from([b"\xef\xbb\xbf" + text, text + b"\x00", b"\xff" + text]))


class RawBytes(unittest.TestCase):
    @given(spliced())
    @BUDGET
    def test_the_reader_takes_or_refuses_any_bytes_in_one_line(self, data):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "run.json")
            with open(path, "wb") as f:
                f.write(data)
            outcome(self, lambda: load(path), path)


class Figures(unittest.TestCase):
    """Two figures the readers must refuse when they are wrong, each in one line naming it: a
    level marked measured without its bandwidth, and a GPU occupancy above 100 %."""

    def refused(self, doc):
        with tempfile.TemporaryDirectory() as d:
            path, out = os.path.join(d, "run.json"), os.path.join(d, "report")
            with open(path, "w") as f:
                json.dump(doc, f)
            quiet = io.StringIO()
            try:
                with contextlib.redirect_stdout(quiet), contextlib.redirect_stderr(quiet):
                    make_report([path], out)
            except NotARun as e:
                self.assertNotIn("\n", str(e))
                return str(e)
            return None

    def test_a_measured_level_needs_its_bandwidth(self):
        doc = copy.deepcopy(DOCS[0])  # the fake's run, with the ceilings
        level = next(l for l in doc["run"]["ceilings"]["levels"] if l["measured"])
        self.assertIsNone(self.refused(doc))
        level["gbps"] = None
        said = self.refused(doc)
        self.assertIsNotNone(said)
        self.assertIn("gbps", said)

    def test_an_occupancy_is_a_fraction(self):
        doc = copy.deepcopy(DOCS[0])
        doc["run"]["gpu_view"] = {"archs": [{"name": "sm_86"}], "threads_per_block": 256}
        m = next(m for m in doc["measurements"] if m["algorithm"] is not None)
        view = {"registers": 32, "blocks_per_sm": 4, "binding": "threads", "occupancy": 0.5,
                "mix": {"per_multiply_add": {"instructions": 2.0, "shared_loads": 0.5}},
                "estimate": {"pipe": "issue", "share_of_peak": 0.4,
                             "multiply_adds_per_clock": 25.0}}
        m["gpu"] = {"sm_86": view}
        for occupancy, taken in [(0.5, True), (1.0, True), (1.5, False), (-0.1, False)]:
            with self.subTest(occupancy=occupancy):
                view["occupancy"] = occupancy
                said = self.refused(doc)
                self.assertEqual(said is None, taken, said)
                if said:
                    self.assertIn("occupancy", said)


if __name__ == "__main__":
    unittest.main()
