"""Every pair of the program's options, and a few triples where options interact (the schedules,
the cache modes, the explorer), each option with a representative value, on the recording fake
at N = 240, in parallel. Each run: no crash and no sanitizer report; a pair that breaks a rule
--help lists ("options that do not go together") refused with status 2 in one line that names
both options, before anything is measured (no file written); any other its options' own status;
and every file a run wrote valid for its format and equal in its figures to the run's JSON.
Under the sanitizer build (ctest's sanitize label) the same runs are checked by ASan and UBSan."""
import concurrent.futures
import csv
import io
import itertools
import json
import os
import re
import unittest

from support import (FAKE_PROGRAM, assert_csv_matches_json, assert_exports_match_json, run,
                     scratch)

# Each option's representative words, and the status it gives alone on the recording fake: the
# fake compiles nothing at run time (--explore ends with status 1 once its points fail to build)
# and its build has no kernel-check (--memory-counts is refused) and no NVRTC (--gpu-view is).
OPTIONS = {
    "--backend": (["--backend=auto"], 0), "--device": (["--device=0"], 0),
    "--list-devices": (["--list-devices"], 0), "--repeat": (["--repeat=2"], 0),
    "--seed": (["--seed=3"], 0), "--warmup": (["--warmup=1"], 0),
    "--interleave": (["--interleave"], 0), "--max-noise": (["--max-noise=50"], 0),
    "--min-samples": (["--min-samples=2"], 0), "--timeout": (["--timeout=5"], 0),
    "--throttle-threshold": (["--throttle-threshold=80"], 0), "--size": (["--size=240"], 0),
    "--only": (["--only=11,33,cpu"], 0), "--ladder": (["--ladder"], 0),
    "--verify": (["--verify"], 0), "--details": (["--details"], 0),
    "--ceilings": (["--ceilings"], 0), "--ceilings-only": (["--ceilings-only"], 0),
    "--cold": (["--cold"], 0), "--cache": (["--cache=both"], 0),
    "--explore": (["--explore=chunked"], 1), "--rows": (["--rows=1-2"], 0),
    "--columns": (["--columns=1-2"], 0), "--chunks": (["--chunks=240"], 0),
    "--explore-samples": (["--explore-samples=2"], 0),
    "--explore-cache": (["--explore-cache=points.jsonl"], 0),
    "--explore-budget": (["--explore-budget=5"], 0),
    "--explore-prelude": (["--explore-prelude=prelude.cl"], 0),
    "--memory-counts": (["--memory-counts"], 2), "--label": (["--label=k=v"], 0),
    "--gpu-view": (["--gpu-view"], 2), "--gpu-arch": (["--gpu-arch=sm_86"], 0),
    "--json": (["--json=o.json"], 0), "--csv": (["--csv=o.csv"], 0),
    "--csv-samples": (["--csv-samples=s.csv"], 0), "--gbench": (["--gbench=g.json"], 0),
    "--bmf": (["--bmf=b.json"], 0), "--gab-ms": (["--gab-ms=m.json"], 0),
    "--gab-gops": (["--gab-gops=p.json"], 0), "--no-open": (["--no-open"], 0),
    "--quiet": (["--quiet"], 0), "--help": (["--help"], 0), "--version": (["--version"], 0),
}
ANSWERS_ALONE = {"--help", "--version", "--list-devices"}
TRIPLES = [("--interleave", "--max-noise", "--min-samples"),
           ("--interleave", "--repeat", "--cache"), ("--cold", "--verify", "--interleave"),
           ("--cache", "--ceilings", "--details"), ("--explore", "--rows", "--columns"),
           ("--explore", "--chunks", "--explore-samples"),
           ("--explore", "--interleave", "--explore-cache"),
           ("--explore", "--explore-budget", "--explore-cache")]
SANITIZER = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")


def help_text():
    return run([FAKE_PROGRAM, "--help"]).stdout


def listed_options(text):
    section = text.split("\noptions:\n")[1].split("\n\n")[0]
    return re.findall(r"^  (?:-\w, )?(--[\w-]+)", section, re.M)


def listed_rules(text):
    """--help's rules: (option, "not" or "only", the others), in its order."""
    section = text.split("\noptions that do not go together")[1].split("\n\n")[0]
    rules = []
    for entry in re.split(r"\n  (?=--)", section.split("\n", 1)[1].strip()):
        option, kind, others = re.fullmatch(r"(--[\w-]+): (not|only) with (.*)",
                                            " ".join(entry.split())).groups()
        rules.append((option, kind, others.split(", ")))
    return rules


def broken(rules, given):
    """The first rule the given options break: (option, other), or None."""
    for option, kind, others in rules:
        if option in given:
            for other in others:
                if (other in given) == (kind == "not"):
                    return option, other
    return None


def command(options):
    """The run's words: the options' own, N = 240 unless they name a size or the ceilings alone,
    and the JSON (base.json unless --json is among them) to check every other file against."""
    words = ["--no-open"]
    for o in options:
        words += OPTIONS[o][0]
    if "--size" not in options and "--ceilings-only" not in options:
        words.append("--size=240")
    if "--json" not in options:
        words.append("--json=base.json")
    return words


def attempt(options):
    with scratch() as d:
        with open(os.path.join(d, "prelude.cl"), "w") as f:
            f.write("// nothing\n")
        p = run([FAKE_PROGRAM, *command(options)], cwd=d, timeout=300)
        files = {}
        for name in sorted(os.listdir(d)):
            if name != "prelude.cl" and os.path.isfile(os.path.join(d, name)):
                with open(os.path.join(d, name), "rb") as f:
                    files[name] = f.read()
    return options, p, files


class OptionPairs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        text = help_text()
        cls.listed = listed_options(text)
        cls.rules = listed_rules(text)
        combos = list(itertools.combinations(cls.listed, 2)) + TRIPLES
        workers = max(2, len(os.sched_getaffinity(0)))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            cls.results = list(pool.map(attempt, combos))

    def test_every_option_has_a_representative_value(self):
        self.assertEqual(sorted(self.listed), sorted(OPTIONS))
        self.assertGreaterEqual(len(self.rules), 5, self.rules)

    def test_no_run_crashes_or_trips_a_sanitizer(self):
        for options, p, _ in self.results:
            with self.subTest(options=options):
                self.assertGreaterEqual(p.returncode, 0, p.stderr)
                self.assertNotIn(p.returncode, (99, 134, 139), p.stderr)
                for word in SANITIZER:
                    self.assertNotIn(word, p.stderr)

    def test_each_run_ends_with_the_status_its_options_declare(self):
        for options, p, files in self.results:
            with self.subTest(options=options):
                given = set(options) | {"--no-open"} | (
                    set() if "--ceilings-only" in options else {"--size"})
                if ANSWERS_ALONE & set(options):
                    self.assertEqual(p.returncode, 0, p.stderr)
                    continue
                rule = broken(self.rules, given)
                if rule:
                    self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                    self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
                    for name in rule:
                        self.assertIn(name, p.stderr)
                    self.assertEqual(files, {}, "written before a refusal")
                    continue
                self.assertEqual(p.returncode, max(OPTIONS[o][1] for o in options),
                                 p.stderr[-2000:])

    def test_every_file_written_is_valid_and_equal_to_the_json(self):
        checked, ran = 0, 0
        for options, p, files in self.results:
            if p.returncode != 0 or ANSWERS_ALONE & set(options):
                continue
            ran += 1
            with self.subTest(options=options):
                reference = "o.json" if "--json" in options else "base.json"
                doc = json.loads(files[reference])
                if "--ceilings-only" not in options:
                    self.assertIn("izlaz.html", files)
                if "o.csv" in files:
                    assert_csv_matches_json(self, files["o.csv"].decode(), doc)
                if "s.csv" in files:
                    rows = list(csv.DictReader(io.StringIO(files["s.csv"].decode())))
                    measured = [m for m in doc["measurements"] if m["skipped"] is None]
                    self.assertEqual([float(r["end_to_end_ms"]) for r in rows],
                                     [float(x) for m in measured for x in m["end_to_end_ms"]])
                exports = {kind: name for kind, name in (("gbench", "g.json"), ("bmf", "b.json"),
                                                         ("gab-ms", "m.json"),
                                                         ("gab-gops", "p.json"))
                           if name in files}
                if exports:
                    with scratch() as d:
                        for name in exports.values():
                            with open(os.path.join(d, name), "wb") as f:
                                f.write(files[name])
                        assert_exports_match_json(self, d, doc, exports)
                checked += 1
        self.assertEqual(checked, ran)
        self.assertGreater(ran, len(self.results) // 3)


if __name__ == "__main__":
    unittest.main()
