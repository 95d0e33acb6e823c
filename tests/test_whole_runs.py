"""Whole runs of the real program in scratch directories: the OpenCL backend on PoCL, the CUDA
backend where no NVIDIA driver exists, no device at all, and a page that cannot be written."""
import os
import re
import shutil
import stat
import subprocess
import unittest

from support import BUILD, FAKE_PROGRAM, PROGRAM, messages, run, scratch, without_busy

SUMMARY = re.compile(
    r"\nvremena\nobicni=(\d+\.\d{5})\n GPU11=(\d+\.\d{5})\n GPU16=(\d+\.\d{5})\n"
    r" GPU15=(\d+\.\d{5})\n GPU22=(\d+\.\d{5})\n GPU26=(\d+\.\d{5})\n GPU33=(\d+\.\d{5})\n"
    r"   CPU=(\d+\.\d{5})\n\n")
LABELS = ["algoritam 1 (bez dijeljene memorije)", "algoritam 11 (podjela 1*1)",
          "algoritam 16 (podjela 1*6)", "algoritam 15 (podjela 1*5)",
          "algoritam 22 (podjela 2*2)", "algoritam 26 (podjela 2*6)",
          "algoritam 33 (podjela 3*3)"]
NUMBERS = [1, 11, 16, 15, 22, 26, 33]
PAGE_LINE = re.compile(r"<tr><td>(.*)=(\d+\.\d{6}) ms=(\d+)%</td></tr>")
BAR_LINE = re.compile(r'<tr><td><img width="(\d+)px" height="16px" src="GPU(\d+)\.bmp"></td></tr>')


def cuda_built():
    return os.environ.get("MATMUL_HAVE_CUDA") == "ON"


def nvidia_driver_present():
    return os.path.exists("/dev/nvidia0") or os.path.exists("/proc/driver/nvidia")


def peak_resident_mb(args, env, cwd):
    """Runs args in a Python child of its own, so that the peak resident size its rusage gives is
    that one run's; the status, standard error and that peak in MB."""
    code = ("import resource, subprocess, sys; "
            "p = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, "
            "text=True); sys.stderr.write(p.stderr); "
            "print(p.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    p = run(["/usr/bin/python3", "-c", code, *args], cwd=cwd, env=env, timeout=300)
    status, kb = p.stdout.split()
    return int(status), p.stderr, int(kb) / 1024


class WholeRuns(unittest.TestCase):
    def test_a_run_too_large_for_the_device_is_refused_before_its_memory_is_spent(self):
        # A 1 GiB device and N = 20000, whose matrices take 1.6 GB each: the refusal comes before
        # the warm-up or the inputs allocate anything of that size.
        with scratch() as d:
            status, stderr, peak = peak_resident_mb(
                [PROGRAM, "--size=20000", "--no-open", "--backend=opencl"],
                {"POCL_MEMORY_LIMIT": "1"}, d)
        self.assertEqual(status, 2, stderr)
        self.assertIn("matmul-bench: ", stderr)
        self.assertIn("has 1.00 GiB", stderr)
        self.assertLess(peak, 400, f"peak resident size {peak:.0f} MB")

    def check_page(self, directory, n, times):
        with open(os.path.join(directory, "izlaz.html")) as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[:5], [
            '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN">',
            "<html><head><title>rezultati</title></head>", "<body>", '<table width="400px">',
            f"<tr><td> dimenzije matrice su {n}*{n}</td></tr>"])
        self.assertEqual(lines[19:], ["</table>", "", "</html>", "", ""])
        for s in range(7):
            text = PAGE_LINE.fullmatch(lines[5 + 2 * s])
            bar = BAR_LINE.fullmatch(lines[6 + 2 * s])
            self.assertTrue(text and bar, lines[5 + 2 * s: 7 + 2 * s])
            self.assertEqual(text.group(1), LABELS[s])
            self.assertAlmostEqual(float(text.group(2)), times[s], delta=1e-5)
            self.assertEqual(int(bar.group(2)), NUMBERS[s])
            self.assertTrue(os.path.getsize(os.path.join(directory, f"GPU{NUMBERS[s]}.bmp")) > 0)
        slowest = max(range(7), key=lambda s: times[s])
        self.assertEqual(PAGE_LINE.fullmatch(lines[5 + 2 * slowest]).group(3), "100")
        self.assertEqual(BAR_LINE.fullmatch(lines[6 + 2 * slowest]).group(1), "600")

    @unittest.skipUnless(cuda_built() and not nvidia_driver_present(),
                         "needs the CUDA backend and a machine without an NVIDIA driver")
    def test_cuda_without_driver_is_refused_in_one_line_before_it_runs(self):
        with scratch() as d:
            p = run([PROGRAM, "480", "--backend=cuda", "--no-open"], cwd=d, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stdout, "")
            self.assertEqual(os.listdir(d), [])
            # One line that says what to do, and no raw runtime message before it.
            self.assertRegex(p.stderr,
                             r"\Amatmul-bench: no usable NVIDIA driver or CUDA device was found "
                             r"\(CUDA 13 builds need driver release 580 or newer\); "
                             r"--backend=opencl runs the same kernels on OpenCL, and "
                             r"--list-devices shows what this machine has\n\Z")

    @unittest.skipUnless(cuda_built() and not nvidia_driver_present(),
                         "needs the CUDA backend and a machine without an NVIDIA driver")
    def test_the_listing_says_no_driver_is_installed(self):
        p = run([PROGRAM, "--list-devices"], timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("(cuda: no NVIDIA driver is installed (libcuda.so.1 is not found))",
                      p.stdout + p.stderr)
        self.assertNotIn("insufficient", p.stdout + p.stderr)

    def test_no_device_on_any_backend(self):
        with scratch() as d:
            vendors = os.path.join(d, "no-vendors")
            os.mkdir(vendors)
            for backend in ("auto", "opencl"):
                with self.subTest(backend=backend):
                    # No CUDA device either, on a machine that has one.
                    p = run([PROGRAM, "480", f"--backend={backend}", "--no-open"], cwd=d,
                            env={"OCL_ICD_VENDORS": vendors, "CUDA_VISIBLE_DEVICES": ""},
                            timeout=60)
                    self.assertEqual(p.returncode, 1)
                    self.assertEqual(p.stdout, "")
                    self.assertRegex(p.stderr, r"\Amatmul-bench: no (OpenCL )?device found: .+\n\Z")
                    self.assertIn("no OpenCL platform", p.stderr)

    def test_bars_of_an_earlier_run_are_named_and_left_alone(self):
        with scratch() as d:
            p = run([FAKE_PROGRAM, "--size=96", "--only=1,22,101", "--no-open"], cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            p = run([FAKE_PROGRAM, "--size=96", "--only=1", "--no-open"], cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("matmul-bench: not on this page, left by an earlier run: GPU22.bmp, "
                          "GPU101.bmp\n", p.stderr)
            self.assertTrue(all(os.path.exists(os.path.join(d, f))
                                for f in ("GPU1.bmp", "GPU22.bmp", "GPU101.bmp")))
            # Once: the next run like it, whose old page did not show them either, names none.
            p = run([FAKE_PROGRAM, "--size=96", "--only=1", "--no-open"], cwd=d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertNotIn("earlier run", p.stderr)
            # A run that shows them all names none.
            p = run([FAKE_PROGRAM, "--size=96", "--only=1,22,101", "--no-open"], cwd=d)
            self.assertNotIn("earlier run", p.stderr)

    def test_page_in_a_read_only_directory(self):
        with scratch() as d:
            work = os.path.join(d, "read-only")
            cache = os.path.join(d, "cache")
            os.mkdir(work)
            os.mkdir(cache)
            os.chmod(d, 0o755)
            os.chmod(cache, 0o777)
            os.chmod(work, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP |
                     stat.S_IROTH | stat.S_IXOTH)
            # The default run (no option words, standard error not a terminal) finds out at its
            # end, as its description has it; a run with options is refused before it starts.
            args = [PROGRAM, "480"]
            env = {"POCL_CACHE_DIR": cache, "HOME": cache}
            if os.geteuid() == 0:  # root writes anywhere: run as nobody instead
                if not shutil.which("setpriv"):
                    self.skipTest("no setpriv to drop root")
                # A copy nobody can reach wherever the build lives (the kernels are inside it).
                program = os.path.join(d, "matmul-bench")
                shutil.copy(PROGRAM, program)
                os.chmod(program, 0o755)
                args = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        program, "480"]
                # The system's OpenCL devices: the project's list (and Intel's runtime) live in
                # its checkout, which a clone in a private folder keeps from nobody.
                env["OCL_ICD_VENDORS"] = "/etc/OpenCL/vendors"
                # So is the sanitizer build's suppressions file, when there is one.
                lsan = os.environ.get("LSAN_OPTIONS", "")
                found = re.search(r"suppressions=([^:]+)", lsan)
                if found:
                    readable = os.path.join(d, "lsan.supp")
                    shutil.copy(found.group(1), readable)
                    os.chmod(readable, 0o644)
                    env["LSAN_OPTIONS"] = lsan.replace(found.group(1), readable)
            p = run(args, cwd=work, env=env, timeout=300)
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertTrue(p.stdout.startswith("\nGRESKA-nije otvoren fajl za izlaz\n"), p.stdout)
            self.assertRegex(p.stderr, r"\Amatmul-bench: backend opencl, device .+\n"
                                       r"matmul-bench: cannot write izlaz.html: Permission "
                                       r"denied\n\Z")
            self.assertTrue(SUMMARY.fullmatch(p.stdout[len("\nGRESKA-nije otvoren fajl za izlaz\n"):]),
                            p.stdout)
            self.assertEqual(os.listdir(work), [])
            q = run(args + ["--no-open"], cwd=work, env=env, timeout=300)
            self.assertEqual(q.returncode, 2, q.stderr)
            self.assertEqual(q.stderr, "matmul-bench: cannot write the results page izlaz.html: "
                                       "Permission denied\n")
            self.assertEqual(q.stdout, "")

    def test_run_at_480_on_opencl_replaces_old_files_with_standard_input_closed(self):
        with scratch() as d:
            for name in ["izlaz.html"] + [f"GPU{k}.bmp" for k in NUMBERS]:
                with open(os.path.join(d, name), "w") as f:
                    f.write("stale " * 1000)
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            p = subprocess.run([PROGRAM, "480", "--no-open"], cwd=d, timeout=300, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               preexec_fn=lambda: os.close(0))
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertRegex(messages(without_busy(p.stderr)),
                             r"\Amatmul-bench: backend (opencl|cuda), device .+\n\Z")
            m = SUMMARY.fullmatch(p.stdout)
            self.assertTrue(m, p.stdout)
            times = [float(x) for x in m.groups()]
            self.assertTrue(all(t > 0 for t in times), times)
            self.check_page(d, 480, times)
            self.assertEqual(sorted(os.listdir(d)),
                             sorted(["izlaz.html"] + [f"GPU{k}.bmp" for k in NUMBERS]))
            for k in NUMBERS:
                with open(os.path.join(d, f"GPU{k}.bmp"), "rb") as f:
                    self.assertEqual(f.read(2), b"BM")


if __name__ == "__main__":
    unittest.main()
