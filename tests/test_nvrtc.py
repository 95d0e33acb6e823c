"""The explored spaces compiled with NVRTC, with no GPU: every point of every scheme at N = 960
for sm_75, sm_86 and sm_90, each with the shared bytes its shape declares. At the registry's own
points, the point's stack, spills and shared bytes are those of the registry's kernel in the CUDA
build (nvcc), and the seven's stay within the registers of full occupancy. Their register
counts themselves differ by up to 6 either way (sm_75's double-buffered member: 60 by NVRTC, 66
by nvcc): from the same source, NVRTC's PTX computes shared addresses in 64 bits where nvcc's
uses 32, and ptxas allocates the two differently. The test holds them within 8 of each other, so
that a point that were not its member's kernel would still show."""
import os
import re
import shutil
import unittest

from support import BUILD, SOURCE, run, scratch
from test_resources import REGISTER_LIMITS

NVCC = os.environ.get("MATMUL_NVCC") or shutil.which("nvcc")
TOOL = os.path.join(BUILD, "explore-nvrtc")
ARCHES = ["sm_75", "sm_86", "sm_90"]
RESOURCES = re.compile(r"Function properties for (\w+)\n\s*(?:ptxas\s*\.)?\s*(\d+) bytes stack frame, "
                       r"(\d+) bytes spill stores, (\d+) bytes spill loads\n"
                       r"ptxas info\s*: Used (\d+) registers(?:, used \d+ barriers)?"
                       r"(?:, (\d+) bytes smem)?")


def resources(report):
    """Each kernel's (stack, spill stores, spill loads, registers, shared bytes) in a ptxas
    report."""
    out = {}
    for m in RESOURCES.finditer(report):
        out[m.group(1)] = tuple(int(g or 0) for g in m.groups()[1:])
    return out


# The shared bytes a point of each scheme declares, by its R and S.
SHARED_BYTES = {
    "shared-sum": lambda r, s: (r * s + r + 1) * 1024,
    "register-global": lambda r, s: 0,
    "register-shared": lambda r, s: (16 * (16 * r + 1) + 256 * s) * 4,
    "double-buffered": lambda r, s: 2 * (16 * (16 * r + 1) + 256 * s) * 4,
    "chunked": lambda r, s: 0,
}
# The registry's members among the points at 960 with R and S from 1 to 8.
MEMBERS = ["mnozenjeMatrica1_6", "mnozenjeMatrica1_5", "mnozenjeMatrica2_2", "mnozenjeMatrica2_6",
           "mnozenjeMatrica3_3", "mmLadderRegisters", "mmLadderStaged", "mmLadderDoubleBuffered",
           "mmLadderCacheBlocked"]


@unittest.skipUnless(os.environ.get("MATMUL_HAVE_CUDA") == "ON" and NVCC, "no CUDA build")
class Nvrtc(unittest.TestCase):
    def test_every_point_compiles_and_members_match_the_cuda_build(self):
        for arch in ARCHES:
            with self.subTest(arch=arch), scratch() as d:
                # The five schemes of R x S; the vector tile's space, a thousand points a pass,
                # has its own test below.
                p = run([TOOL, f"--arch={arch}", "--size=960",
                         "--explore=shared-sum,register-global,register-shared,double-buffered,"
                         "chunked"], timeout=600)
                self.assertEqual(p.returncode, 0, p.stdout[-2000:] + p.stderr)
                points = re.findall(r"^point (\w+) ([\w-]+) (\d+) (\d+) (\d+) (\S+)$", p.stdout,
                                    re.M)
                left = re.findall(r"^left out (\w+): (.*)$", p.stdout, re.M)
                # 960 = 16 x 60: R and S from 1 to 8 that divide 60 (1 to 6) all fit 48 KiB, in
                # every scheme; the chunked one at each of its three chunk lengths.
                shapes = [(r, s) for r in range(1, 7) for s in range(1, 7)]
                for scheme, copies in [("shared-sum", 1), ("register-global", 1),
                                       ("register-shared", 1), ("double-buffered", 1),
                                       ("chunked", 3)]:
                    self.assertEqual(sorted((int(r), int(s)) for _, sc, r, s, _, _ in points
                                            if sc == scheme), sorted(shapes * copies), scheme)
                self.assertEqual(sorted({int(c) for _, sc, _, _, c, _ in points
                                         if sc == "chunked"}), [120, 240, 480])
                self.assertEqual(len(left), 7 * (64 - 36))
                self.assertTrue(all("does not divide N = 960" in why for _, why in left))
                found = resources(p.stdout)
                self.assertEqual(sorted(found), sorted(k for k, *_ in points))
                for kernel, scheme, r, s, _, _ in points:
                    self.assertEqual(found[kernel][4], SHARED_BYTES[scheme](int(r), int(s)),
                                     kernel)
                members = {k: m for k, *_, m in points if m != "-"}
                self.assertEqual(sorted(members.values()), sorted(MEMBERS))
                # The CUDA build's kernels: its kernel program, compiled as the backend does.
                with open(os.path.join(d, "kernels.cu"), "w") as f:
                    f.write('#include "kernel_program.h"\n')
                built = run([NVCC, "-std=c++17", f"-arch={arch}", "--resource-usage", "-I",
                             SOURCE, "-I", os.path.join(BUILD, "generated"), "-c",
                             os.path.join(d, "kernels.cu"), "-o", os.path.join(d, "kernels.o")],
                            timeout=600)
                self.assertEqual(built.returncode, 0, built.stderr)
                registry = resources(built.stdout + built.stderr)
                for point, member in members.items():
                    self.assertEqual(found[point][:3] + found[point][4:],
                                     registry[member][:3] + registry[member][4:],
                                     (arch, point, member))
                    self.assertLessEqual(abs(found[point][3] - registry[member][3]), 8,
                                         (arch, point, member))
                    if member.startswith("mnozenjeMatrica"):  # the seven keep full occupancy
                        for registers in (found[point][3], registry[member][3]):
                            self.assertLessEqual(registers, REGISTER_LIMITS[arch], (arch, point))

    def test_the_vector_tiles_points_compile_and_step_8_is_its_member(self):
        p = run([TOOL, "--arch=sm_86", "--size=960", "--explore=vector-tile", "--rows=2",
                 "--columns=3"], timeout=600)
        self.assertEqual(p.returncode, 0, p.stdout[-2000:] + p.stderr)
        points = re.findall(r"^point (\w+) ([\w-]+) (\d+) (\d+) (\d+) (\S+)$", p.stdout, re.M)
        # 2 x 3 tiles: each width, unroll and chunk, all in the region 15 x 6 or the one the
        # tile's width gives; the registry's step 8 the member at 16 words, unroll 1, 48 terms.
        self.assertEqual(len(points), 3 * 4 * 3, p.stdout[-2000:])
        members = {k: m for k, *_, m in points if m != "-"}
        self.assertEqual(members, {"mmVectorTile_2x3x16u1k48": "mmLadderVectorTile"})
        self.assertEqual(sorted(resources(p.stdout)), sorted(k for k, *_ in points))


if __name__ == "__main__":
    unittest.main()
