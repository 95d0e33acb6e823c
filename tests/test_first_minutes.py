"""What a new user meets: runs that could measure no GPU algorithm, a host product of hours, the
page's folder checked before the run, --ceilings-only's options, data files on devices, where
the page went, and --list-devices for a backend without devices. Most runs use the recording
fake."""
import os
import re
import stat
import subprocess
import unittest

from support import KERNEL_CHECK, PROGRAM, SOURCE, run, scratch
from test_options import fake
from test_whole_runs import SUMMARY

MATMUL_HAVE_CUDA = os.environ.get("MATMUL_HAVE_CUDA") == "ON"


def calls(directory):
    log = os.path.join(directory, "calls.log")
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return f.read().splitlines()


class NothingToMeasure(unittest.TestCase):
    def test_a_size_no_algorithm_asked_for_divides_is_refused_with_the_sizes_that_run(self):
        # (arguments, status, the one line on standard error or None)
        refused = ("matmul-bench: no GPU algorithm asked for can run at N = {n}: each runs where "
                   "its region divides N, and N = {lcm} or a multiple of it runs {which} "
                   "(--only=cpu times the host product alone)")
        cases = [
            (["--size=100"], 2, refused.format(n=100, lcm=480, which="them all")),
            (["--size=1000"], 2, refused.format(n=1000, lcm=480, which="them all")),
            (["--size=100", "--only=1,33"], 2, refused.format(n=100, lcm=48, which="them all")),
            (["--size=100", "--only=33,cpu"], 2, refused.format(n=100, lcm=48, which="it")),
            (["--size=100", "--only=cpu"], 0, None),
            (["--size=96", "--only=1,15"], 0,
             "matmul-bench: skipping algoritam 15 (podjela 1*5): its 16x80 region does not "
             "divide N = 96"),
        ]
        for args, status, line in cases:
            with self.subTest(args=args), scratch() as d:
                p = fake(d, "--no-open", *args)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(p.stderr.splitlines(), [line] if line else [])
                if status:
                    self.assertEqual(calls(d), [])  # refused before the first device call
                    self.assertEqual(p.stdout, "")

    def test_a_host_product_of_many_minutes_is_announced_with_its_estimate(self):
        # The first device call fails, so that the run stops right after its checks.
        env = {"MATMUL_FAKE_MEMORY_BYTES": str(8 << 30), "MATMUL_FAKE_FAIL_AT": "1"}
        cases = [(["--size=9600", "--only=cpu"], True), (["--size=9600", "--only=11"], False),
                 (["2400", "--only=cpu"], False)]
        for args, announced in cases:
            with self.subTest(args=args), scratch() as d:
                p = fake(d, "--no-open", *args, env=env)
                self.assertEqual(p.returncode, 1, p.stderr)
                lines = [l for l in p.stderr.splitlines() if "host product" in l]
                if announced:
                    self.assertEqual(len(lines), 1, p.stderr)
                    self.assertRegex(lines[0], r"^matmul-bench: the host product at N = 9600 "
                                     r"will take about \d+\.\d (minutes|hours) a run \(from its "
                                     r"first columns at this N\); --only without cpu leaves it out$")
                else:
                    self.assertEqual(lines, [])


class PageFolder(unittest.TestCase):
    def test_a_page_that_cannot_be_written_is_refused_first_unless_the_run_is_the_default(self):
        # (arguments, stderr on a terminal, expected status, refused before the run)
        cases = [(["480", "--no-open"], False, 2, True), (["--only=11", "--size=96"], False, 2, True),
                 (["480"], True, 2, True), (["480"], False, 1, False)]
        for args, tty, status, first in cases:
            with self.subTest(args=args, tty=tty), scratch() as d:
                os.mkdir(os.path.join(d, "izlaz.html"))
                p = fake(d, *args, stderr_tty=tty)
                self.assertEqual(p.returncode, status, p.stderr)
                if first:
                    self.assertIn("matmul-bench: cannot write the results page izlaz.html: Is a "
                                  "directory", p.stderr)
                    self.assertEqual(calls(d), [])
                else:
                    # The default run, as its description has it: the page fails at the end.
                    self.assertIn("GRESKA-nije otvoren fajl za izlaz", p.stdout)
                    self.assertIn("mallocHost", "\n".join(calls(d)))

    def test_on_a_terminal_one_line_says_where_the_page_is(self):
        for tty in (True, False):
            with self.subTest(tty=tty), scratch() as d:
                p = fake(d, "--size=96", "--only=11", "--no-open", stderr_tty=tty)
                self.assertEqual(p.returncode, 0, p.stderr)
                where = f"matmul-bench: the page is {os.path.realpath(d)}/izlaz.html"
                self.assertEqual(where in p.stderr.splitlines(), tty, p.stderr)


class CeilingsAlone(unittest.TestCase):
    def test_the_options_it_would_ignore_are_refused(self):
        for args, what in [(["--size=96"], "--size"), (["--only=11"], "--only"),
                           (["--repeat=3"], "--repeat"), (["--verify"], "--verify"),
                           (["--details"], "--details"), (["--seed=1"], "--seed"),
                           (["480"], "a size")]:
            with self.subTest(args=args), scratch() as d:
                p = fake(d, "--ceilings-only", *args)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(p.stderr, "matmul-bench: --ceilings-only measures the device's "
                                 f"ceilings alone, so {what} cannot be given with it\n")
                self.assertEqual(calls(d), [])


class DataOnDevices(unittest.TestCase):
    def test_a_data_file_on_a_device_is_written_to_directly(self):
        with scratch() as d:
            p = fake(d, "--size=96", "--only=11", "--no-open", "--json=/dev/null",
                     "--csv=/dev/null")
            self.assertEqual(p.returncode, 2, p.stderr)  # two outputs on one file
            p = fake(d, "--size=96", "--only=11", "--no-open", "--json=/dev/null")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
            fifo = os.path.join(d, "pipe")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            try:
                p = fake(d, "--size=96", "--only=11", "--no-open", f"--csv={fifo}")
                self.assertEqual(p.returncode, 0, p.stderr)
                text = os.read(reader, 1 << 20).decode()
            finally:
                os.close(reader)
            self.assertTrue(text.startswith("slot,label,kernel,"), text[:80])
            self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
            self.assertFalse(os.path.exists(fifo + ".part"))


class ListingWithoutDevices(unittest.TestCase):
    def test_a_backend_named_without_devices_says_why_and_what_to_do(self):
        with scratch() as d:
            p = run([PROGRAM, "--list-devices", "--backend=cuda"], cwd=d)
            q = run([PROGRAM, "480", "--backend=cuda", "--no-open"], cwd=d)
        self.assertEqual(p.returncode, 1, p.stdout)  # no GPU on the machines the tests run on
        self.assertEqual(q.returncode, 1, q.stderr)
        if MATMUL_HAVE_CUDA:
            # The hint the run gives after the runtime's error, after the listing's note.
            hint = q.stderr.splitlines()[-1]
            self.assertTrue(hint.startswith("matmul-bench: no usable NVIDIA driver"), q.stderr)
            self.assertEqual(q.stderr.splitlines(), [hint])  # no raw runtime line before it
            self.assertEqual(p.stderr.splitlines(), [hint])
        else:
            self.assertEqual(p.stdout, "(cuda: this build has no CUDA backend)\n")
            self.assertEqual(p.stderr, "")


class Sweep(unittest.TestCase):
    SWEEP = os.path.join(SOURCE, "bench", "sweep")

    def test_sizes_in_two_words_are_refused(self):
        with scratch() as d:
            p = run([self.SWEEP, "--sizes=480", "960"], cwd=d)
            self.assertNotEqual(p.returncode, 0)
            self.assertIn("bench/sweep: error: '960' is not an option; the sizes go in one word, "
                          "--sizes=480,960", p.stderr)
            self.assertEqual(os.listdir(d), [])

    def test_a_sweep_passes_the_runs_messages_on_and_keeps_earlier_sweeps(self):
        with scratch() as d:
            p = run([self.SWEEP, "--sizes=96,192", "--only=11,15"], cwd=d, timeout=600)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("  matmul-bench: skipping algoritam 15 (podjela 1*5): its 16x80 region "
                          "does not divide N = 96\n", p.stderr)
            (folder,) = os.listdir(d)
            self.assertRegex(folder, r"\Asweep-\d{8}-\d{6}\Z")
            out = os.path.join(d, folder)
            self.assertTrue(os.path.exists(os.path.join(out, "report", "index.html")))
            q = run([self.SWEEP, "--sizes=96", "--only=11", f"--out={out}"], cwd=d)
            self.assertNotEqual(q.returncode, 0)
            self.assertIn("holds an earlier sweep; give another --out", q.stderr)


class PackageInstall(unittest.TestCase):
    """scripts/install-packages on a machine that lacks a package: apt's lines go to a log of the
    run's own, the terminal gets one line, apt waits for dpkg's lock, and a failure shows apt's
    error lines (the cause) and the log's end. apt-get is a script of the test's own on PATH,
    which prints as apt does and keeps its arguments."""

    def install(self, directory, status, log=None):
        apt = os.path.join(directory, "apt-get")
        with open(apt, "w") as f:
            f.write("#!/bin/sh\n"
                    f"echo \"$@\" >> {directory}/apt-args\n"
                    "echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by "
                    "process 4242 (unattended-upgr)'\n"
                    "for i in $(seq 1 40); do echo \"Unpacking package $i\"; done\n"
                    f"echo 'the last line of apt'; exit {status}\n")
        os.chmod(apt, 0o755)
        # The log folder is the project's (.tools/logs, or MATMUL_LOG_DIR as ./test sets it),
        # here the test's own.
        env = {"PATH": directory + os.pathsep + os.environ["PATH"], "MATMUL_LOG_DIR": directory}
        if log:
            env["MATMUL_APT_LOG"] = log
        return run([os.path.join(SOURCE, "scripts", "install-packages"), "matmul-no-such-package"],
                   env=env)

    def log_of(self, stderr):
        return re.search(r"\(log: (\S+)\)", stderr).group(1)

    def test_the_terminal_gets_one_line_and_the_log_the_rest(self):
        if os.getuid() != 0:
            self.fail("the set-up installs packages as root; run the tests as root")
        with scratch() as d:
            p = self.install(d, 0)
            log = self.log_of(p.stderr)
            with open(log) as f:
                logged = f.read()
            with open(os.path.join(d, "apt-args")) as f:
                args = f.read().splitlines()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, f"matmul-bench: installing matmul-no-such-package (log: {log})"
                                   " ...\n")
        self.assertEqual(logged.count("Unpacking package"), 80)
        # Both calls wait for dpkg's lock rather than fail at once.
        self.assertEqual(len(args), 2)
        self.assertTrue(all(a.startswith("-o DPkg::Lock::Timeout=600 ") for a in args), args)

    def test_each_run_logs_to_a_file_of_its_own(self):
        if os.getuid() != 0:
            self.fail("the set-up installs packages as root; run the tests as root")
        with scratch() as d:
            logs = [self.log_of(self.install(d, 0).stderr) for _ in range(2)]
            self.assertNotEqual(logs[0], logs[1])
            self.assertTrue(all(os.path.dirname(l) == d and os.path.exists(l) for l in logs))

    def test_a_failure_shows_apts_error_first_then_the_logs_end(self):
        if os.getuid() != 0:
            self.fail("the set-up installs packages as root; run the tests as root")
        with scratch() as d:
            log = os.path.join(d, "apt.log")
            p = self.install(d, 100, log)
        self.assertEqual(p.returncode, 1)
        lines = p.stderr.splitlines()
        self.assertEqual(lines[1], "matmul-bench: installing the packages failed:")
        self.assertTrue(lines[2].startswith("E: Could not get lock /var/lib/dpkg/lock-frontend"),
                        lines)
        self.assertEqual(lines[-1], "the last line of apt")
        self.assertIn(f"matmul-bench: the end of {log}:", lines)
        self.assertLessEqual(len(lines), 25)


class KernelCheckSource(unittest.TestCase):
    """kernel-check with a kernel of the user's own file: the usual mistakes, each said in one
    line that names the file and what is wrong, never as a device that cannot open."""

    SIGNATURE = "(MM_GLOBAL const int* A, MM_GLOBAL const int* B, MM_GLOBAL int* C, int nb) { }"

    def check(self, directory, text, kernel):
        path = os.path.join(directory, "my.cl")
        with open(path, "w") as f:
            f.write(text)
        return path, run([KERNEL_CHECK, kernel, "48", f"--source={path}", "--region=16x16"])

    def test_a_wrong_kernel_name_lists_the_files_kernels(self):
        with scratch() as d:
            path, p = self.check(d, f"MM_KERNEL myKernel{self.SIGNATURE}\n"
                                    f"MM_KERNEL myBroken{self.SIGNATURE}\n", "myKernl")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, f"kernel-check: {path} has no kernel myKernl "
                                   "(it has myKernel, myBroken)\n")

    def test_a_syntax_error_is_the_compilers_line_for_the_file(self):
        with scratch() as d:
            path, p = self.check(d, "MM_KERNEL myKernel(MM_GLOBAL int* C) { int x = ; }\n",
                                 "myKernel")
        self.assertEqual(p.returncode, 1)
        # One line: the runtime compiler's own tally ("1 error generated.") is not passed on.
        self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
        self.assertTrue(p.stderr.startswith(f"kernel-check: {path} does not compile: error: "
                                            f"{path}:1:"), p.stderr)

    def test_files_that_are_no_kernel_of_this_program_are_refused_in_one_line(self):
        cases = [
            ("empty", b"", 1, "has no kernel myKernel (it declares none with MM_KERNEL)"),
            ("binary", bytes(range(256)) * 4, 2, "is not kernel text (byte 0 is 0x00)"),
            ("very long, no kernel", b"// a comment line\n" * 200000, 1,
             "has no kernel myKernel (it declares none with MM_KERNEL)"),
            ("the wrong signature",
             b"MM_KERNEL myKernel(MM_GLOBAL const int* A, int nb) { }\n", 1,
             ": myKernel takes 2 parameters; a kernel here takes (MM_GLOBAL const int* "
             "MM_RESTRICT A, MM_GLOBAL const int* MM_RESTRICT B, MM_GLOBAL int* MM_RESTRICT C, "
             "int nb)"),
        ]
        for what, text, status, message in cases:
            with self.subTest(what), scratch() as d:
                path = os.path.join(d, "my.cl")
                with open(path, "wb") as f:
                    f.write(text)
                p = run([KERNEL_CHECK, "myKernel", "48", f"--source={path}", "--region=16x16"],
                        timeout=300)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(p.stderr, f"kernel-check: {path}{' ' * (message[0] != ':')}"
                                           f"{message}\n")


class Documents(unittest.TestCase):
    def test_every_relative_link_of_the_readme_and_docs_names_a_file_that_exists(self):
        paths = [os.path.join(SOURCE, "README.md"), os.path.join(SOURCE, "CONTRIBUTING.md")]
        docs = os.path.join(SOURCE, "docs")
        paths += [os.path.join(docs, f) for f in sorted(os.listdir(docs)) if f.endswith(".md")]
        self.assertGreaterEqual(len(paths), 5)
        for path in paths:
            with open(path) as f:
                text = f.read()
            for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text):
                if re.match(r"[a-z]+:", target):
                    continue  # a web address
                with self.subTest(document=os.path.relpath(path, SOURCE), link=target):
                    self.assertTrue(os.path.exists(os.path.join(os.path.dirname(path), target)))

    def test_the_readmes_first_run_is_todays_output_from_a_named_host_and_revision(self):
        # Regenerated by bench/first_run, not copied by hand from another machine.
        with open(os.path.join(SOURCE, "README.md")) as f:
            text = f.read()
        block = text[text.index("<!-- bench/first_run -->"):
                     text.index("<!-- end of bench/first_run -->")]
        said = re.search(r"runs \(on (.+?), (\d+) processors, at ([0-9a-f]{7,}), from "
                         r"`bench/first_run`\):", " ".join(block.split()))
        self.assertIsNotNone(said, block[:400])
        known = subprocess.run(["git", "-C", SOURCE, "cat-file", "-e", said.group(3) + "^{commit}"],
                               capture_output=True)
        self.assertEqual(known.returncode, 0, f"{said.group(3)} is no revision of this project")
        sample = re.search(r"```\n(.*?)```", block, re.S).group(1)
        device, rest = sample.split("\n", 1)
        self.assertRegex(device, r"\Amatmul-bench: backend (opencl|cuda), device .+\Z")
        self.assertTrue(SUMMARY.fullmatch("\n" + rest.lstrip("\n") + "\n"), sample)
        rows = re.findall(r"^\| (\d+) \| (\d+\.\d) s \|$", block, re.M)
        self.assertEqual([n for n, _ in rows], ["480", "960", "1920", "2400"])

    def test_the_readme_opens_with_what_a_newcomer_needs(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            text = f.read()
        # The two commands and the table of tasks on the first screen, the reference elsewhere.
        first = text[:text.index("## The first run")]
        self.assertIn("./run 480", first)
        self.assertIn("./test", first)
        self.assertIn("## How do I", first)
        self.assertLess(len(text.split()), 2500)


if __name__ == "__main__":
    unittest.main()
