"""The memory sweep's last level against a peer: on every OpenCL device the project's set-up
lists, the level named DRAM is measured and within a factor of likwid-bench's load kernel over at
least 1 GiB on the same processors. A suite of its own, run alone (tests/CMakeLists.txt): another
suite's kernels on every core beside it are a load that neither figure can see."""
import json
import os
import re
import subprocess
import unittest

from support import PROGRAM, opencl_devices, run, scratch


def likwid_load_gbps(working_bytes, threads):
    """likwid-bench's load kernel, in its widest form here, over working_bytes on threads
    threads of the machine's first node: GB/s."""
    flags = open("/proc/cpuinfo").read()
    kernel = "load_avx512" if " avx512f" in flags else "load_avx" if " avx " in flags else "load"
    p = subprocess.run(["likwid-bench", "-t", kernel, "-w",
                        f"N:{int(working_bytes) >> 10}kB:{threads}"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300,
                       stdin=subprocess.DEVNULL)
    m = re.search(r"MByte/s:\s+([\d.]+)", p.stdout)
    assert p.returncode == 0 and m, f"likwid-bench {kernel} did not run: {p.stdout[-500:]}"
    return float(m.group(1)) / 1000


class MemoryAgainstLikwid(unittest.TestCase):
    # On every OpenCL device the set-up lists (PoCL and Intel's runtime for CPUs), the sweep's
    # last level is memory: measured, and within a factor of likwid-bench's load over at least
    # 1 GiB on the processors the run has, taken just after. The factor is four, not two: this
    # machine's memory is shared with whatever else runs (likwid-bench's own figure moves twice
    # over between runs on a shared VM), and a cache named memory reads 6-9x likwid's figure, a
    # sweep the runtime turns into gathers 5-35x under it.
    FACTOR = 4

    def test_the_last_level_is_memory_by_likwid_benchs_load(self):
        devices = opencl_devices()
        self.assertGreaterEqual(len(devices), 1, "no OpenCL device listed")
        threads = len(os.sched_getaffinity(0))
        for index, name, vendor in devices:
            with self.subTest(device=f"{index} {vendor}"), scratch() as d:
                p = run([PROGRAM, f"--device={index}", "--ceilings-only", "--quiet",
                         "--json=c.json"], cwd=d, timeout=600)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(d, "c.json")) as f:
                    c = json.load(f)["run"]["ceilings"]
                memory = c["levels"][-1]
                self.assertEqual(memory["name"], "DRAM")
                if c["sweep_capped"] is not None:
                    # A host that cannot hold a sweep far past its caches says so.
                    self.assertIn(c["sweep_capped"], p.stderr)
                    continue
                self.assertTrue(memory["measured"], memory)
                peer = likwid_load_gbps(max(1 << 30, memory["to_bytes"]), threads)
                ratio = memory["gbps"] / peer
                self.assertTrue(1 / self.FACTOR <= ratio <= self.FACTOR,
                                f"{name}: DRAM {memory['gbps']:.1f} GB/s over "
                                f"{memory['from_bytes'] / 2**20:.0f}-"
                                f"{memory['to_bytes'] / 2**20:.0f} MiB, likwid-bench's load "
                                f"{peer:.1f} GB/s")


if __name__ == "__main__":
    unittest.main()
