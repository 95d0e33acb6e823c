"""--gpu-view: every measured kernel compiled with NVRTC for CUDA architectures and read back,
with no GPU. The refusals before anything is measured; on PoCL with the CUDA build, the JSON's
view of each kernel per architecture against the documented occupancy rule (worked out again
here), a registry member and its twin point alike, the memory counts joined into the estimate,
the details, the report's map panels and table, kernel-check's and explore-nvrtc's tables."""
import json
import os
import re
import shutil
import subprocess
import unittest

from support import BUILD, FAKE_PROGRAM, KERNEL_CHECK, PROGRAM, SOURCE, run, scratch

CUDA = os.environ.get("MATMUL_HAVE_CUDA") == "ON"
ARCHS = ["sm_75", "sm_86", "sm_90"]
# Per SM: threads, blocks, registers, shared bytes and the reservation per block (the CUDA C++
# Programming Guide's compute capability table), written here apart from the program's own.
LIMITS = {"sm_75": (1024, 16, 65536, 65536, 0), "sm_86": (1536, 16, 65536, 102400, 1024),
          "sm_90": (2048, 32, 65536, 233472, 1024)}


def blocks_per_sm(arch, registers, shared, threads=256):
    most_threads, most_blocks, regs, smem, reserved = LIMITS[arch]
    warps = threads // 32
    per_warp = -(-registers * 32 // 256) * 256
    return min(most_threads // threads, most_blocks, regs // per_warp // warps,
               smem // (shared + reserved) if shared + reserved else most_blocks)


class Refusals(unittest.TestCase):
    def test_refused_in_one_line_before_measuring(self):
        cases = [([FAKE_PROGRAM, "480", "--gpu-view"], {},
                  "matmul-bench: --gpu-view: this build has no NVRTC"),
                 ([FAKE_PROGRAM, "480", "--gpu-view", "--gpu-arch=sm_70"], {},
                  "matmul-bench: invalid value 'sm_70' for --gpu-arch")]
        if CUDA:
            cases += [([PROGRAM, "480", "--gpu-view"], {"NVDISASM": "/nonexistent/nvdisasm"},
                       "matmul-bench: --gpu-view: NVDISASM=/nonexistent/nvdisasm is not an "
                       "executable file"),
                      ([KERNEL_CHECK, "GPU33", "48", "--gpu-view"],
                       {"NVDISASM": "/nonexistent/nvdisasm"},
                       "kernel-check: --gpu-view: NVDISASM=/nonexistent/nvdisasm")]
        for args, env, line in cases:
            with self.subTest(args=args[1:], env=env), scratch() as d:
                p = run(args + ([f"--json={d}/r.json", "--no-open"]
                                if "kernel-check" not in args[0] else []), cwd=d, env=env)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(len(p.stderr.strip().splitlines()), 1, p.stderr)
                self.assertTrue(p.stderr.startswith(line), p.stderr)
                self.assertEqual(p.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(d, "r.json")))


@unittest.skipUnless(CUDA, "no CUDA build")
class OnPocl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch()
        d = cls.dir.name
        cls.p = run([PROGRAM, "--size=480", "--only=33", "--explore=shared-sum", "--rows=2-3",
                     "--columns=2-3", "--explore-samples=2", "--gpu-view", "--memory-counts",
                     "--details", "--json=r.json", "--no-open", "--quiet"], cwd=d, timeout=900)
        with open(os.path.join(d, "r.json")) as f:
            cls.doc = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_view_counts_memory_itself_and_skips_what_oclgrind_cannot_launch(self):
        # Without --memory-counts the view counts memory for its own costs, and writes no
        # counts. shared-sum 5*6 and 6*6 ask 36 and 44 KiB of shared memory, past Oclgrind's
        # local memory: the counts skip them, say why as OpenCL does, and the run still ends 0;
        # their estimates, left with the fewest costs, take no share of the peak and no place
        # in the ranking, where 4*6, counted, stands.
        with scratch() as d:
            p = run([PROGRAM, "--size=960", "--only=33", "--explore=shared-sum", "--rows=4-6",
                     "--columns=6", "--explore-samples=2", "--gpu-view", "--details",
                     "--json=r.json", "--no-open", "--quiet"], cwd=d, timeout=900)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "r.json")) as f:
                doc = json.load(f)
        for shape in ("5*6", "6*6"):
            self.assertIn(f"matmul-bench: shared-sum {shape}: skipped by the memory counts: "
                          "OpenCL error CL_OUT_OF_RESOURCES under Oclgrind\n", p.stderr)
        self.assertNotIn("Cuda error", p.stderr)
        ms = {m["kernel"]: m for m in doc["measurements"]}
        self.assertFalse([k for k, m in ms.items() if m.get("memory")])
        for arch in ARCHS:
            for kernel in ("mmSharedSum_5x6", "mmSharedSum_6x6"):
                e = ms[kernel]["gpu"][arch]["estimate"]
                self.assertIsNone(e["share_of_peak"])
                self.assertEqual(e["memory_costs"], "uncounted")
            for kernel in ("mmSharedSum_4x6", "mnozenjeMatrica3_3"):
                e = ms[kernel]["gpu"][arch]["estimate"]
                self.assertEqual(e["memory_costs"], "counted", kernel)
                self.assertGreater(e["share_of_peak"], 0)
        rankings = re.findall(r"the points on sm_\d+ by the estimate.*\n((?:\s*\d+\. .*\n)*)",
                              p.stdout)
        self.assertEqual(len(rankings), len(ARCHS), p.stdout)
        for ranking in rankings:
            self.assertEqual(re.findall(r"shared-sum \d\*\d", ranking), ["shared-sum 4*6"])

    def test_each_kernel_per_architecture_follows_the_documented_occupancy(self):
        self.assertEqual(self.p.returncode, 0, self.p.stderr)
        self.assertEqual([a["name"] for a in self.doc["run"]["gpu_view"]["archs"]], ARCHS)
        gpu = [m for m in self.doc["measurements"] if m["algorithm"] is not None]
        self.assertEqual(len(gpu), 5)  # GPU33 and the four points
        for m in gpu:
            self.assertEqual(sorted(m["gpu"]), sorted(ARCHS), m["label"])
            for arch, v in m["gpu"].items():
                with self.subTest(kernel=m["kernel"], arch=arch):
                    self.assertEqual(v["shared_bytes"], m["shared_bytes"])
                    self.assertEqual(v["spill_stores"] + v["spill_loads"] + v["stack"], 0)
                    blocks = blocks_per_sm(arch, v["registers"], v["shared_bytes"])
                    self.assertEqual(v["blocks_per_sm"], blocks)
                    self.assertAlmostEqual(v["occupancy"],
                                           blocks * 256 / LIMITS[arch][0])
                    # The loops of 16 keep R x S products per pass, one loop per column group.
                    r, s = (m["point"]["r"], m["point"]["s"]) if m["point"] else (3, 3)
                    self.assertEqual(v["mix"]["multiply_adds"], r * s)
                    self.assertEqual(v["mix"]["hot_loops"], s)

    def test_a_member_and_its_twin_point_are_the_same_code(self):
        # The same code as NVRTC compiles it; the member's resources are nvcc's (the binary the
        # registry runs as), the point's NVRTC's (as it is compiled at run time).
        by_kernel = {m["kernel"]: m for m in self.doc["measurements"]}
        member, twin = by_kernel["mnozenjeMatrica3_3"], by_kernel["mmSharedSum_3x3"]
        for arch in ARCHS:
            a, b = member["gpu"][arch], twin["gpu"][arch]
            self.assertEqual(a["mix"], b["mix"], arch)
            self.assertEqual((a["resources_from"], b["resources_from"]), ("nvcc", "nvrtc"), arch)

    def test_the_estimate_takes_the_counted_wavefronts(self):
        for m in self.doc["measurements"]:
            if m["algorithm"] is None:
                continue
            counted = m["memory"]["shared_load_wavefronts_per_request"]
            self.assertGreater(counted, 1, m["label"])  # Bs[tx][k]: conflicted
            for arch, v in m["gpu"].items():
                e = v["estimate"]
                self.assertEqual(e["memory_costs"], "counted")
                loads = v["mix"]["per_multiply_add"]["shared_loads"]
                self.assertAlmostEqual(e["clocks_per_warp_multiply_add"]["shared_memory"],
                                       loads * counted, places=9)
                self.assertEqual(e["pipe"], "shared memory", (m["label"], arch))
                self.assertAlmostEqual(e["multiply_adds_per_clock"],
                                       32 / (loads * counted), places=9)

    def test_the_details_show_every_kernel_and_rank_the_points_by_the_estimate(self):
        out = self.p.stdout
        rows = re.findall(r"^(.{28}) (sm_\d+) +(\d+) ", out, re.M)
        labels = {m["label"] for m in self.doc["measurements"] if m["algorithm"] is not None}
        self.assertEqual(sorted({(l.strip(), a) for l, a, _ in rows}),
                         sorted((l, a) for l in labels for a in ARCHS))
        for arch in ARCHS:
            block = out.split(f"the points on {arch} by the estimate")[1].split("\n\n")[0]
            ranked = re.findall(r"^ *\d+\. (shared-sum \d\*\d) +([\d.]+) ", block, re.M)
            self.assertEqual(sorted(p for p, _ in ranked),
                             ["shared-sum 2*2", "shared-sum 2*3", "shared-sum 3*2",
                              "shared-sum 3*3"])
            rates = [float(r) for _, r in ranked]
            self.assertEqual(rates, sorted(rates, reverse=True))

    def test_the_report_draws_a_panel_row_per_architecture_with_every_figure_in_its_table(self):
        d = self.dir.name
        p = run([os.path.join(SOURCE, "tools", "report"), "r.json"], cwd=d, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "report", "index.html")) as f:
            page = f.read()
        for arch in ARCHS:
            self.assertIn(f"{arch} registers", page)
            self.assertIn(f"{arch} saturating pipe", page)
        point = next(m for m in self.doc["measurements"] if m["kernel"] == "mmSharedSum_2x3")
        cells = re.search(r"<tr><td>2\*3</td>(.*?)</tr>", page, re.S).group(1)
        # Readable at 100 % on a laptop's screen (1366 pixels wide), in the browser the
        # report's tests use: a map per architecture, no chart shrunk to fit, the wide table
        # scrolling in its own box rather than the page.
        for arch in ARCHS:
            self.assertIn(f'src="map-1-{arch}.png"', page)
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        self.assertIsNotNone(browser, "chromium is not installed")
        shown = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                                "--window-size=1366,768", "--virtual-time-budget=10000",
                                "--dump-dom", "file://" + os.path.join(d, "report", "index.html")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               timeout=120)
        body = re.search(r"<body[^>]*>", shown.stdout).group(0)
        self.assertIn('data-shrunk=""', body)
        page_width = int(re.search(r'data-page-width="(\d+)"', body).group(1))
        window_width = int(re.search(r'data-window-width="(\d+)"', body).group(1))
        self.assertLessEqual(page_width, window_width, body)
        self.assertIn(f"<td>{point['gpu']['sm_86']['registers']}</td>", cells)
        self.assertIn(f"{point['gpu']['sm_86']['blocks_per_sm']} "
                      f"({point['gpu']['sm_86']['binding']})", cells)


@unittest.skipUnless(CUDA, "no CUDA build")
def nvcc_registers(arch):
    """Each registry kernel's registers as nvcc itself reports them for the architecture: the
    registry's sources (the kernel program's includes without the probes) compiled here with
    -Xptxas -v, as the CUDA backend's build optimises them."""
    with open(os.path.join(BUILD, "generated", "kernel_program.h")) as f:
        includes = [line for line in f if line.startswith("#include") and "probes" not in line]
    with scratch() as d:
        unit = os.path.join(d, "registry.cu")
        with open(unit, "w") as f:
            f.writelines(includes)
        p = run(["nvcc", "-cubin", f"-arch={arch}", "-O3", "-Xptxas", "-v", f"-I{SOURCE}", unit,
                 "-o", os.path.join(d, "registry.cubin")], timeout=600)
    return dict(re.findall(r"Compiling entry function '(\w+)' for '\w+'\n(?:.*\n)*?.*?"
                           r"Used (\d+) registers", p.stderr))


@unittest.skipUnless(CUDA, "a build without the CUDA backend has no nvcc reports")
class NvccRegisters(unittest.TestCase):
    """The README's row: every registry kernel's registers on each architecture are nvcc's own,
    as nvcc reports them when this test compiles the registry itself."""

    def test_every_registry_kernel_has_nvccs_registers(self):
        self.assertTrue(shutil.which("nvcc"), "nvcc is not on the path")
        with scratch() as d:
            p = run([PROGRAM, "--size=480", "--ladder", "--gpu-view",
                     "--gpu-arch=sm_75,sm_86,sm_90", "--json=r.json", "--no-open", "--quiet"],
                    cwd=d, timeout=900)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "r.json")) as f:
                doc = json.load(f)
        kernels = [m for m in doc["measurements"] if m.get("gpu")]
        self.assertGreaterEqual(len(kernels), 15, [m["kernel"] for m in kernels])
        for arch in ARCHS:
            own = nvcc_registers(arch)
            for m in kernels:
                self.assertEqual((m["gpu"][arch]["registers"], m["gpu"][arch]["resources_from"]),
                                 (int(own[m["kernel"]]), "nvcc"), (m["kernel"], arch))
        # The products a pass of a hot loop counts are whole terms: R x S products a term (a
        # vector tile's rows by its columns), no address IMAD among them.
        for m in kernels:
            tile = (m.get("step_point") or {}).get("tile")
            term = (tile["rows"] * tile["vectors"] * tile["width"] if tile
                    else m["region"][0] * m["region"][1] // 256)
            for arch in ARCHS:
                self.assertEqual(m["gpu"][arch]["mix"]["multiply_adds"] % term, 0,
                                 (m["kernel"], arch, m["gpu"][arch]["mix"], term))


class Tools(unittest.TestCase):
    def test_kernel_check_prints_a_row_per_architecture(self):
        with scratch() as d:
            with open(os.path.join(d, "k.cl"), "w") as f:
                f.write(open(os.path.join(SOURCE, "kernels", "tiled.cl")).read()
                        .replace("mnozenjeMatrica11", "myTiled"))
            for args, kernel in [(["GPU33", "48"], "mnozenjeMatrica3_3"),
                                 (["mmSharedSum_4x5", "320"], "mmSharedSum_4x5"),
                                 (["myTiled", "16", "--source=k.cl", "--region=16x16"],
                                  "myTiled")]:
                with self.subTest(args=args):
                    p = run([KERNEL_CHECK, *args, "--gpu-view"], cwd=d, timeout=300)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    rows = re.findall(rf"^{kernel} +(sm_\d+) +(\d+) ", p.stdout, re.M)
                    self.assertEqual([a for a, _ in rows], ARCHS, p.stdout)
                    self.assertIn("an estimate from the compiled code", p.stdout)

    def test_explore_nvrtc_views_every_point(self):
        p = run([os.path.join(BUILD, "explore-nvrtc"), "--arch=sm_86", "--explore=register-shared",
                 "--rows=1-2", "--columns=1-3", "--view"], timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        points = re.findall(r"^point (\w+) ", p.stdout, re.M)
        rows = re.findall(r"^(mmRegisterShared_\dx\d) +sm_86 ", p.stdout, re.M)
        self.assertEqual(len(points), 6)
        self.assertEqual(rows, points)


if __name__ == "__main__":
    unittest.main()
