"""Runs of part of the benchmark, on the recording fake: --only (a subset of the algorithms and
the host product), --size (any N; rows whose region does not divide it are skipped; matrices
that do not fit the device are refused before anything is allocated), and --verify without the
host product, which checks against the fast reference product."""
import csv
import json
import os
import re
import unittest

from support import FAKE_PROGRAM, assert_csv_matches_json, registered, run, scratch

NUMBERS = [1, 11, 16, 15, 22, 26, 33]  # the page's numbers, in table order


def fake(directory, *args, env=None):
    env = {"MATMUL_FAKE_LOG": os.path.join(directory, "calls.log"), **(env or {})}
    return run([FAKE_PROGRAM, "--no-open", "--seed=7", *args], cwd=directory, env=env,
               timeout=300)


def data(directory):
    with open(os.path.join(directory, "run.json")) as f:
        return json.load(f)


def ran(doc):
    """The measurements of a run as (algorithm number or "cpu", skipped reason or None)."""
    return [(m["algorithm"] if m["algorithm"] is not None else "cpu", m["skipped"])
            for m in doc["measurements"]]


LADDER = [101, 102, 103, 104, 105, 106, 107, 108]  # the kernel ladder's numbers, in table order


class Ladder(unittest.TestCase):
    def test_the_ladder_runs_after_the_seven_only_when_asked(self):
        cases = [
            ([], NUMBERS + ["cpu"]),
            (["--ladder"], NUMBERS + LADDER + ["cpu"]),
            (["--only=102,33"], [33, 102]),
            (["--only=104,cpu"], [104, "cpu"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args), scratch() as d:
                p = fake(d, "480", *args, "--json=run.json", "--csv=run.csv")
                self.assertEqual(p.returncode, 0, p.stderr)
                doc = data(d)
                self.assertEqual([a for a, _ in ran(doc)], expected)
                with open(os.path.join(d, "run.csv"), newline="") as f:
                    assert_csv_matches_json(self, f.read(), doc)
                summary = p.stdout.split("vremena\n")[1].split("\n\n")[0].splitlines()
                self.assertEqual(len(summary), len(expected))
                with open(os.path.join(d, "izlaz.html")) as f:
                    page = f.read()
                gpu = [n for n in expected if n != "cpu"]
                self.assertEqual([int(n) for n in re.findall(r'src="GPU(\d+)\.bmp"', page)], gpu)
                # The host product keeps slot 7 whatever else runs; the ladder's come after it.
                slots = {m["algorithm"]: m["slot"] for m in doc["measurements"]}
                if "cpu" in expected:
                    self.assertEqual(slots[None], 7)
                for n in LADDER:
                    if n in slots:
                        self.assertEqual(slots[n], 8 + LADDER.index(n))
                self.assertEqual([m["set"] for m in doc["measurements"]],
                                 [None if n == "cpu" else "ladder" if n in LADDER else "core"
                                  for n in expected])

    def test_ladder_beside_only_or_the_ceilings_alone_is_refused(self):
        for args in (["--ladder", "--only=1"], ["--ceilings-only", "--ladder"]):
            with self.subTest(args=args), scratch() as d:
                p = fake(d, *args)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn("--ladder cannot be given with it", p.stderr)
                self.assertFalse(os.path.exists(os.path.join(d, "calls.log")))

    def test_help_lists_the_ladder_apart_from_the_seven(self):
        with scratch() as d:
            p = fake(d, "--help")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("with 7 GPU kernels", p.stdout)
        seven, ladder = p.stdout.split("the kernel ladder")[0], p.stdout.split("the kernel ladder")[1]
        self.assertNotIn("mmLadder", seven)
        for kernel in ("mmLadderRegisters", "mmLadderVectors", "mmLadderStaged",
                       "mmLadderDoubleBuffered", "mmLadderCacheBlocked", "mmLadderWideBlocked",
                       "mmLadderTransposed", "mmLadderVectorTile"):
            self.assertIn(kernel, ladder.split("options:")[0])


class Only(unittest.TestCase):
    def test_a_subset_shows_just_those_in_table_order(self):
        cases = [
            ("33,1", [1, 33]),
            ("cpu", ["cpu"]),
            ("cpu,11,11", [11, "cpu"]),
            (",".join(str(n) for n in reversed(NUMBERS)) + ",cpu", NUMBERS + ["cpu"]),
            # Every name an algorithm has: summary label in any case, kernel name, the ladder's.
            ("GPU33,obicni", [1, 33]),
            ("gpu11,mnozenjeMatrica3_3,CPU", [11, 33, "cpu"]),
            ("L5,mnozenjeMatrica2_2", [22, 105]),
        ]
        for only, expected in cases:
            with self.subTest(only=only), scratch() as d:
                p = fake(d, "480", f"--only={only}", "--json=run.json", "--csv=run.csv",
                         "--details")
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual([a for a, _ in ran(data(d))], expected)
                summary = p.stdout.split("vremena\n")[1].split("\n\n")[0].splitlines()
                self.assertEqual(len(summary), len(expected))
                with open(os.path.join(d, "izlaz.html")) as f:
                    page = f.read()
                gpu = [n for n in expected if n != "cpu"]
                self.assertEqual(page.count("<img"), len(gpu))
                for n in gpu:
                    self.assertIn(f'src="GPU{n}.bmp"', page)
                with open(os.path.join(d, "run.csv")) as f:
                    self.assertEqual(len(f.read().splitlines()), 1 + len(expected))
                details = p.stdout.split("\nalgorithm ")[1].splitlines()[1:]
                self.assertEqual(len([l for l in details if l.strip()]), len(expected))

    def test_a_list_that_names_no_algorithm_is_refused_before_anything_runs(self):
        for only in ["9", "1,abc", "", "1,,33", "CPUS", "01x"]:
            with self.subTest(only=only), scratch() as d:
                p = fake(d, f"--only={only}")
                self.assertEqual(p.returncode, 2)
                self.assertIn("the algorithms are 1, 11, 16, 15, 22, 26, 33 and cpu, and the "
                              "ladder's 101, 102, 103, 104, 105, 106, 107 and 108", p.stderr)
                self.assertFalse(os.path.exists(os.path.join(d, "calls.log")))


class Size(unittest.TestCase):
    def test_any_size_runs_the_rows_whose_region_divides_it(self):
        regions = {k: (r, c) for k, r, c, _ in registered()}
        # N = 100 runs none of them (test_first_minutes).
        for n in [16, 64, 96, 480]:
            with self.subTest(n=n), scratch() as d:
                p = fake(d, f"--size={n}", "--json=run.json", "--verify")
                self.assertEqual(p.returncode, 0, p.stderr)
                doc = data(d)
                self.assertEqual(doc["run"]["n"], n)
                for m in doc["measurements"][:-1]:
                    r, c = regions[m["kernel"]]
                    fits = n % r == 0 and n % c == 0
                    self.assertEqual(m["skipped"] is None, fits, (m["kernel"], m["skipped"]))
                    if not fits:
                        self.assertIn(f"matmul-bench: skipping {m['label']}: its {r}x{c} region "
                                      f"does not divide N = {n}\n", p.stderr)
                    self.assertEqual(m["verdict"], "ok" if fits else None)
                self.assertEqual(ran(doc)[-1], ("cpu", None))
                with open(os.path.join(d, "izlaz.html")) as f:
                    self.assertIn(f"dimenzije matrice su {n}*{n}", f.read())

    def test_every_memory_refusal_holds_under_every_option_that_changes_the_run(self):
        # Three matrices of 921600 bytes at N = 480: each limit one that they break.
        device, host = "MATMUL_FAKE_MEMORY_BYTES", "MATMUL_FAKE_MEM_AVAILABLE"
        limits = [({device: "2000000"}, "on the device"),
                  ({device: "3000000"}, "largest single allocation"),  # a quarter of memory
                  ({host: str(2 * 921600 + 460800)}, "of page-locked host memory")]
        options = [[], ["--ceilings"], ["--only=11"], ["--only=cpu"], ["--only=1,33,cpu"],
                   ["--verify"], ["--repeat=3"], ["--details", "--json=run.json"],
                   ["--ceilings", "--only=22", "--verify", "--repeat=2"]]
        for env, words in limits:
            for extra in options:
                for size in (["480"], ["--size=480"]):
                    with self.subTest(env=env, options=extra, size=size), scratch() as d:
                        p = fake(d, *size, *extra, env=env)
                        self.assertEqual(p.returncode, 2, p.stderr)
                        self.assertIn("N = 480 needs three matrices of 921600 bytes", p.stderr)
                        self.assertIn(words, p.stderr)
                        log = os.path.join(d, "calls.log")
                        with open(log) as f:
                            self.assertNotIn("malloc", f.read())
        # The ceilings alone take no matrices: no limit on them refuses the run.
        for env, _ in limits:
            with self.subTest(env=env, options=["--ceilings-only"]), scratch() as d:
                p = run([FAKE_PROGRAM, "--ceilings-only"], cwd=d, env=env, timeout=300)
                self.assertEqual(p.returncode, 0, p.stderr)

    def test_size_wins_over_the_size_word(self):
        with scratch() as d:
            p = fake(d, "960", "--size=480", "--only=cpu", "--json=run.json")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(data(d)["run"]["n"], 480)
            self.assertIn("--size=480 is given; ignoring the size word '960'", p.stderr)

    def test_sizes_and_matrices_that_cannot_run_are_refused_before_any_allocation(self):
        # (arguments, the fake device's memory and the host's free memory, words the one line
        # must hold)
        device, host = "MATMUL_FAKE_MEMORY_BYTES", "MATMUL_FAKE_MEM_AVAILABLE"
        cases = [
            (["--size=15"], {}, ["invalid value '15' for --size"]),
            (["--size=23171"], {}, ["a whole number from 16 to 23170"]),
            (["--size=abc"], {}, ["invalid value 'abc' for --size"]),
            (["--size=480"], {device: "2000000"},
             ["N = 480 needs three matrices of 921600 bytes", "on the device", "has"]),
            (["--size=512"], {device: "4000000"},
             ["N = 512 needs three matrices of 1048576 bytes", "largest single allocation",
              "1000000 bytes"]),
            # The host has 1 KiB less free than the three matrices take.
            (["960"], {host: str(3 * 3686400 - 1024)},
             ["N = 960 needs three matrices of 3686400 bytes (10.55 MiB) of page-locked host "
              "memory; the host has 10.55 MiB available"]),
        ]
        for args, env, words in cases:
            with self.subTest(args=args, env=env), scratch() as d:
                p = fake(d, *args, env=env)
                self.assertEqual(p.returncode, 2, p.stderr)
                lines = p.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, p.stderr)
                for w in words:
                    self.assertIn(w, lines[0])
                log = os.path.join(d, "calls.log")
                calls = open(log).read() if os.path.exists(log) else ""
                self.assertNotIn("malloc", calls)
                self.assertFalse(os.path.exists(os.path.join(d, "izlaz.html")))


class DataFiles(unittest.TestCase):
    def test_the_long_csv_has_a_row_per_sample_with_the_jsons_values(self):
        # A skipped row (15 at 96) has no samples; the host product no kernel-only time.
        with scratch() as d:
            p = fake(d, "--size=96", "--only=11,15,33,cpu", "--repeat=3", "--json=run.json",
                     "--csv-samples=samples.csv", "--label=branch=main", "--label=host=a,b",
                     env={"MATMUL_FAKE_CLOCKS": "1500"})
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "samples.csv"), newline="") as f:
                rows = list(csv.DictReader(f))
            doc = data(d)
        expected = []
        for m in doc["measurements"]:
            for i, e2e in enumerate(m["end_to_end_ms"]):
                kernel = m["kernel_ms"][i] if i < len(m["kernel_ms"]) else None
                clock = (m["sample_clock_mhz"] or [None] * (i + 1))[i]
                expected.append((doc["run"]["date"], doc["run"]["host_name"], "main", "a,b",
                                 m["label"],
                                 m["kernel"], m["algorithm"], m["n"], i, e2e, kernel, clock,
                                 m["cpu_ms"][i]))

        def number(text):
            return None if text == "" else float(text)
        got = [(r["run_date"], r["run_host"], r["label_branch"], r["label_host"],
                r["algorithm_label"], r["kernel"],
                None if r["algorithm"] == "" else int(r["algorithm"]), int(r["n"]),
                int(r["sample"]), number(r["end_to_end_ms"]), number(r["kernel_ms"]),
                number(r["clock_mhz"]), number(r["cpu_ms"])) for r in rows]
        self.assertEqual(len(got), 9)  # three samples of 11, 33 and the host product
        self.assertEqual(got, expected)

    def test_every_csv_column_is_the_json_field_of_its_name(self):
        # Ceilings, a subset, a skipped row and repeats: every kind of column.
        cases = [["--size=96", "--only=1,15,16,cpu", "--repeat=3", "--ceilings", "--verify"],
                 ["480", "--repeat=2"]]
        for args in cases:
            with self.subTest(args=args), scratch() as d:
                p = fake(d, *args, "--json=run.json", "--csv=run.csv")
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(d, "run.csv"), newline="") as f:
                    text = f.read()
                doc = data(d)
                self.assertEqual(len(doc["measurements"]), {0: 4, 1: 8}[cases.index(args)])
                assert_csv_matches_json(self, text, doc)


class ReferenceProduct(unittest.TestCase):
    def test_without_the_host_product_results_are_checked_against_the_reference(self):
        # (wrong kernel, expected status, verdicts of algorithms 11 and 33)
        cases = [(None, 0, ["ok", "ok"]), ("mnozenjeMatrica3_3", 3, ["ok", "wrong"])]
        for wrong, status, verdicts in cases:
            env = {"MATMUL_FAKE_WRONG_KERNEL": wrong, "MATMUL_FAKE_WRONG_INDEX": "4000"} \
                if wrong else {}
            with self.subTest(wrong=wrong), scratch() as d:
                p = fake(d, "960", "--only=11,33", "--verify", "--json=run.json", env=env)
                self.assertEqual(p.returncode, status, p.stderr)
                doc = data(d)
                self.assertEqual([m["verdict"] for m in doc["measurements"]], verdicts)
                self.assertEqual(doc["run"]["verified_against"], "reference product")
                self.assertNotIn("CPU", p.stdout)

    def test_with_the_host_product_results_are_checked_against_it(self):
        with scratch() as d:
            p = fake(d, "480", "--only=1,cpu", "--verify", "--json=run.json")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(data(d)["run"]["verified_against"], "host product")


if __name__ == "__main__":
    unittest.main()
