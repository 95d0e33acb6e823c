"""The command line as a user meets it, in whole runs of the program on the recording fake: short
options, the size after options, words that are not a size, unknown options and their
suggestions, values as the next word, output paths checked before anything runs, "-" for
standard output, and a bar image that cannot be written."""
import fcntl
import json
import os
import re
import resource
import signal
import subprocess
import time
import unittest

from support import FAKE_PROGRAM, messages, run, scratch
from test_whole_runs import SUMMARY

NOT_OFFERED = "matmul-bench: 'abc' is not one of 480, 960, 1920, 2400; running 2400\n"


def fake(directory, *args, fail_at=None, env=None):
    env = {"MATMUL_FAKE_LOG": os.path.join(directory, "calls.log"), **(env or {})}
    if fail_at is not None:
        env.update({"MATMUL_FAKE_FAIL_AT": str(fail_at), "MATMUL_FAKE_FAIL_CODE": "7"})
    return run([FAKE_PROGRAM, *args], cwd=directory, env=env, timeout=300)


def launches(directory):
    with open(os.path.join(directory, "calls.log")) as f:
        return [c for c in f.read().splitlines() if c.startswith("launch ")]


def size_on_page(directory):
    with open(os.path.join(directory, "izlaz.html")) as f:
        return f.read().split("\n")[4]


class CommandLine(unittest.TestCase):
    def test_a_second_run_in_a_directory_waits_for_the_first_and_names_it(self):
        # This test holds the directory as a run would; the run waits, names this process, and
        # writes nothing until it is let go. --ceilings-only writes no page, so does not wait.
        with scratch() as d:
            held = os.open(d, os.O_RDONLY)
            try:
                fcntl.flock(held, fcntl.LOCK_EX)
                p = subprocess.Popen([FAKE_PROGRAM, "480", "--no-open"], cwd=d,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                try:
                    first = p.stderr.readline()
                    self.assertRegex(first, rf"\Amatmul-bench: waiting for process "
                                            rf"{os.getpid()} \(python[\d.]*\), another run that "
                                            r"writes izlaz.html in this directory, to end \(or "
                                            r"run in another directory\)\n\Z")
                    time.sleep(0.5)
                    self.assertIsNone(p.poll())
                    self.assertNotIn("izlaz.html", os.listdir(d))
                    fcntl.flock(held, fcntl.LOCK_UN)
                    out, err = p.communicate(timeout=120)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                self.assertEqual(p.returncode, 0, err)
                self.assertTrue(SUMMARY.fullmatch(out), out)
                self.assertIn("izlaz.html", os.listdir(d))
                fcntl.flock(held, fcntl.LOCK_EX)
                q = run([FAKE_PROGRAM, "--ceilings-only", "--no-open"], cwd=d, timeout=120)
                self.assertEqual(q.returncode, 0, q.stderr)
                self.assertNotIn("waiting", q.stderr)
            finally:
                os.close(held)

    def test_ctrl_c_says_what_was_written_and_ends_by_the_signal(self):
        with scratch() as d:
            p = subprocess.Popen([FAKE_PROGRAM, "960", "--no-open", "--json=run.json"], cwd=d,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                time.sleep(0.5)  # the host product of 960 takes seconds
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(timeout=60)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            self.assertEqual(p.returncode, -signal.SIGINT, err)
            self.assertEqual(messages(err), "matmul-bench: interrupted: nothing was written\n")
            self.assertEqual(out, "")
            self.assertEqual(os.listdir(d), [])

    def test_a_value_that_looks_like_an_option_is_the_value_when_given_with_equals(self):
        with scratch() as d:
            p = fake(d, "--size=64", "--only=1", "--no-open", "--json=--details")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(os.path.isfile(os.path.join(d, "--details")))
            # "-" alone is standard output, not an option.
            p = fake(d, "--size=64", "--only=1", "--no-open", "--json", "-")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(json.loads(p.stdout)["run"]["n"], 64)

    def test_words_their_status_and_first_message(self):
        # (arguments, status, start of standard error, start of standard output)
        cases = [
            (["-h"], 0, "", "usage: matmul-bench"),
            (["-V"], 0, "", "matmul-bench "),
            (["--repet=3"], 2, "matmul-bench: unknown option '--repet=3'; did you mean "
                               "--repeat=3?\n", ""),
            (["480", "--frobnicate"], 2, "matmul-bench: unknown option '--frobnicate' (see "
                                         "--help)\n", ""),
            (["--repeat"], 2, "matmul-bench: --repeat needs a value", ""),
            (["--json=/nonexistent/x.json"], 2, "matmul-bench: cannot write --json "
                                                "/nonexistent/x.json: No such file or directory\n",
             ""),
            (["--json=a", "--csv=a"], 2, "matmul-bench: --csv a is the file of --json too", ""),
            (["--json=-", "--csv=-"], 2, "matmul-bench: --csv - is the file of --json too", ""),
            (["--csv=izlaz.html"], 2, "matmul-bench: --csv izlaz.html is the file of the results "
                                      "page too", ""),
            (["--json=."], 2, "matmul-bench: cannot write --json .: Is a directory\n", ""),
            # A value option followed by another option has forgotten its value.
            (["--json", "--details"], 2, "matmul-bench: --json takes a value, not the option "
                                         "--details; did you mean --json=FILE --details?\n", ""),
            (["480", "--size", "--repeat=3"], 2, "matmul-bench: --size takes a value, not the "
                                                 "option --repeat=3; did you mean --size=N "
                                                 "--repeat=3?\n", ""),
        ]
        for args, status, err, out in cases:
            with self.subTest(args=args), scratch() as d:
                p = fake(d, *args)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertTrue(p.stderr.startswith(err), p.stderr)
                self.assertTrue(p.stdout.startswith(out), p.stdout[:200])
                if status == 2:
                    self.assertEqual(p.stdout, "")
                    self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
                    self.assertFalse(os.path.exists(os.path.join(d, "calls.log")), "it ran")

    def test_the_size_is_the_first_word_that_is_not_an_option(self):
        with scratch() as d:
            p = fake(d, "--no-open", "480")
            self.assertEqual((p.returncode, p.stderr), (0, ""))
            self.assertTrue(SUMMARY.fullmatch(p.stdout), p.stdout)
            self.assertIn("480*480", size_on_page(d))
        with scratch() as d:
            p = fake(d, "480", "960", "--no-open")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stderr, "matmul-bench: warning: only the first size word counts; "
                                       "ignoring '960'\n")
            self.assertIn("480*480", size_on_page(d))
        with scratch() as d:
            # A value given as the next word is no size word, and the repeats take effect.
            p = fake(d, "--repeat", "2", "480", "--no-open")
            self.assertEqual(p.returncode, 0, p.stderr)
            # Two repeats of a loaded machine may differ: a noise warning is all there may be.
            self.assertTrue(all(re.fullmatch(r"matmul-bench: warning: .*: the slowest of 2 "
                                             r"repeats took \d+\.\d\dx the fastest; its "
                                             r"figures are noisy", line)
                                for line in p.stderr.splitlines()), p.stderr)
            self.assertEqual(len(launches(d)), 14)
            self.assertIn("480*480", size_on_page(d))

    def test_a_word_not_offered_is_named_before_the_run_at_2400(self):
        # The run itself is cut short at its first device call; the notice comes before it.
        for quiet in ([], ["--quiet"]):
            with self.subTest(quiet=quiet), scratch() as d:
                p = fake(d, "abc", "--no-open", *quiet, fail_at=1)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(p.stderr.startswith(NOT_OFFERED), p.stderr)
                with open(os.path.join(d, "calls.log")) as f:
                    self.assertEqual(f.readline(), f"mallocHost {2400 * 2400 * 4} !failed\n")

    def test_dash_sends_the_data_to_standard_output_and_the_summary_to_standard_error(self):
        for option in ("--json=-", "--csv=-"):
            with self.subTest(option=option), scratch() as d:
                p = fake(d, "480", "--no-open", "--verify", option)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertTrue(SUMMARY.search(p.stderr), p.stderr)
                self.assertIn("algoritam 33 (podjela 3*3): ok\n", p.stderr)
                if option == "--json=-":
                    doc = json.loads(p.stdout)
                    self.assertEqual(len(doc["measurements"]), 8)
                else:
                    self.assertTrue(p.stdout.startswith("slot,label,kernel,"), p.stdout[:80])
                    self.assertEqual(p.stdout.count("\n"), 9)  # header and eight rows

    def test_a_bar_image_that_cannot_be_written_leaves_no_page(self):
        # The default run finds out at its end (a run with options is refused first).
        with scratch() as d:
            os.mkdir(os.path.join(d, "GPU22.bmp"))
            p = fake(d, "480")
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stderr, "matmul-bench: cannot write GPU22.bmp: Is a directory (the "
                                       "page was not written)\n")
            self.assertTrue(SUMMARY.fullmatch(p.stdout), p.stdout)
            self.assertEqual(sorted(os.listdir(d)), ["GPU22.bmp", "calls.log"])

    def test_a_busy_machine_is_named_before_the_run(self):
        with scratch() as d:
            p = fake(d, "480", "--no-open", "--json=busy.json",
                     env={"MATMUL_FAKE_LOADAVG": "9.0 9.0 9.0 4097/5000 1"})
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertRegex(p.stderr, r"\Amatmul-bench: warning: the machine is busy \(4096 other "
                                       r"runnable tasks on \d+ cores\); times may be inflated\n\Z")
            q = fake(d, "480", "--no-open", "--json=quiet.json",
                     env={"MATMUL_FAKE_LOADAVG": "0.1 0.1 0.1 1/300 1"})
            self.assertEqual((q.returncode, q.stderr), (0, ""))
            # The data files keep what the run warned of, for reports made from them later.
            for name, warnings in [("busy.json", [p.stderr.rstrip("\n")]), ("quiet.json", [])]:
                with open(os.path.join(d, name)) as f:
                    self.assertEqual(json.load(f)["run"]["warnings"], warnings)

    def test_an_existing_target_that_is_not_a_regular_file_is_refused(self):
        # Written whole, a data file replaces its target: never a link, whose target may be
        # outside the folder. A device or a pipe is written to directly (test_first_minutes).
        with scratch() as d:
            os.symlink("/etc/hostname", os.path.join(d, "link.json"))
            p = fake(d, "480", "--json=link.json")
            self.assertEqual(p.returncode, 2)
            self.assertEqual(p.stderr, "matmul-bench: cannot write --json link.json: it exists "
                                       "and is not a regular file\n")
            self.assertEqual(os.listdir(d), ["link.json"])

class PartialWrites(unittest.TestCase):
    """A write that fails partway through leaves the last run's files as they were."""

    def old_files(self, d, names):
        old = {}
        for name in names:
            old[name] = f"the last run's {name}\n".encode() * 50
            with open(os.path.join(d, name), "wb") as f:
                f.write(old[name])
        return old

    def assert_unchanged(self, d, old, blocking=()):
        for name, content in old.items():
            with open(os.path.join(d, name), "rb") as f:
                self.assertEqual(f.read(), content, name)
        parts = [n for n in os.listdir(d) if n.endswith(".part") and n not in blocking]
        self.assertEqual(parts, [])

    def test_a_later_file_of_the_page_set_that_fails_leaves_the_old_set(self):
        page = ["izlaz.html"] + [f"GPU{k}.bmp" for k in [1, 11, 16, 15, 22, 26, 33]]
        # A folder where a later file's temporary copy goes: the page and five bars are
        # written by then.
        for args in (["480"], ["480", "--no-open"]):
            with self.subTest(args=args), scratch() as d:
                old = self.old_files(d, page)
                os.mkdir(os.path.join(d, "GPU26.bmp.part"))
                p = fake(d, *args)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stderr, "matmul-bench: cannot write GPU26.bmp: Is a directory "
                                           "(the page was not written)\n")
                self.assertTrue(SUMMARY.fullmatch(p.stdout), p.stdout)
                self.assert_unchanged(d, old, blocking=["GPU26.bmp.part"])

    def test_a_data_file_that_cannot_be_written_whole_leaves_the_old_one(self):
        def limited():
            # Files of at most 4 KiB: the page and its bars fit, the data files do not.
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        for option, name in [("--json", "run.json"), ("--csv", "run.csv")]:
            with self.subTest(option=option), scratch() as d:
                old = self.old_files(d, [name])
                env = {**os.environ, "MATMUL_FAKE_LOG": os.path.join(d, "calls.log")}
                env.pop("DISPLAY", None)
                p = subprocess.run([FAKE_PROGRAM, "480", "--no-open", f"{option}={name}"],
                                   cwd=d, env=env, stdin=subprocess.DEVNULL, text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=limited, timeout=300)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(messages(p.stderr),
                                 f"matmul-bench: cannot write {name}: File too large\n")
                self.assertTrue(os.path.exists(os.path.join(d, "izlaz.html")))
                self.assert_unchanged(d, old)


if __name__ == "__main__":
    unittest.main()
