"""Shared memory per block of every kernel, exactly as designed: on the OpenCL backend as the
runtime reports it, and in the CUDA build as ptxas reports the compiled kernels (with no stack
frame and no spills, so the running sums stay in registers and shared memory)."""
import os
import re
import unittest

from support import BUILD, KERNEL_CHECK, SOURCE, kernel_names, run, scratch

# Measured by hand for every registered kernel; a kernel registered without its figure here
# fails both tests.
SHARED_BYTES = {"mnozenjeMatrica1": 0, "mnozenjeMatrica11": 2048, "mnozenjeMatrica1_6": 8192,
                "mnozenjeMatrica1_5": 7168, "mnozenjeMatrica2_2": 7168,
                "mnozenjeMatrica2_6": 15360, "mnozenjeMatrica3_3": 13312,
                # The ladder: As[16][16R + 1] and Bs[16][16S] words for 6 x 3, once or twice.
                "mmLadderRegisters": 0, "mmLadderVectors": 0, "mmLadderCacheBlocked": 0,
                "mmLadderWideBlocked": 0,
                # Step 7: Bt[32][240 + 1] words, a chunk of the block's 32 columns of B.
                "mmLadderTransposed": 32 * 241 * 4,
                # Step 8 reads its operands from global memory.
                "mmLadderVectorTile": 0,
                "mmLadderStaged": (16 * 97 + 16 * 48) * 4,
                "mmLadderDoubleBuffered": 2 * (16 * 97 + 16 * 48) * 4}
# The ladder's kernels trade occupancy for sums kept in registers: they are held to no spills
# and no stack, and to the most registers a thread of a 256-thread block can have.
LADDER = {"mmLadderRegisters", "mmLadderVectors", "mmLadderStaged", "mmLadderDoubleBuffered",
          "mmLadderCacheBlocked", "mmLadderWideBlocked", "mmLadderTransposed",
          "mmLadderVectorTile"}
MOST_REGISTERS = 255
NVCC = os.environ.get("MATMUL_NVCC", "")
# The most registers per thread at which four, six and eight blocks of 256 threads still fit
# an SM of sm_75, sm_86 and sm_90 (64 K registers, allocated per warp in units of 256): the
# full occupancy bench/gpu_model.md counts on.
REGISTER_LIMITS = {"sm_75": 64, "sm_86": 40, "sm_90": 32}


class SharedMemory(unittest.TestCase):
    def test_opencl_local_memory_per_work_group(self):
        p = run([KERNEL_CHECK, "--resources", "--backend=opencl"], timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        found = {m.group(1): int(m.group(2))
                 for m in re.finditer(r"^(\S+) local (\d+) private \d+$", p.stdout, re.M)}
        self.assertEqual(found, SHARED_BYTES)
        self.assertEqual(sorted(kernel_names()), sorted(SHARED_BYTES))

    @unittest.skipUnless(os.environ.get("MATMUL_HAVE_CUDA") == "ON" and NVCC, "no CUDA build")
    def test_cuda_shared_memory_registers_and_no_local_memory(self):
        for arch in REGISTER_LIMITS:
            with self.subTest(arch=arch), scratch() as d:
                # The CUDA build's kernels: its kernel program, as the backend includes it.
                with open(os.path.join(d, "kernels.cu"), "w") as f:
                    f.write('#include "kernel_program.h"\n')
                p = run([NVCC, "-std=c++17", f"-arch={arch}", "--resource-usage", "-I", SOURCE,
                         "-I", os.path.join(BUILD, "generated"),
                         "-c", os.path.join(d, "kernels.cu"),
                         "-o", os.path.join(d, "kernels.o")], timeout=300)
                self.assertEqual(p.returncode, 0, p.stderr)
                report = p.stdout + p.stderr
                self.assertEqual(sorted(kernel_names()), sorted(SHARED_BYTES))
                for kernel, shared in SHARED_BYTES.items():
                    block = re.search(
                        rf"Function properties for {kernel}\n\s*(\d+) bytes stack frame, "
                        rf"(\d+) bytes spill stores, (\d+) bytes spill loads\n"
                        rf"ptxas info\s*: Used (\d+) registers([^\n]*)", report)
                    self.assertTrue(block, f"{kernel} not in the report:\n{report}")
                    stack, stores, loads, registers, rest = block.groups()
                    smem = re.search(r"(\d+) bytes smem", rest)
                    smem = smem.group(1) if smem else 0
                    self.assertEqual((int(stack), int(stores), int(loads)), (0, 0, 0), kernel)
                    self.assertEqual(int(smem or 0), shared, kernel)
                    limit = MOST_REGISTERS if kernel in LADDER else REGISTER_LIMITS[arch]
                    self.assertLessEqual(int(registers), limit, kernel)


if __name__ == "__main__":
    unittest.main()
