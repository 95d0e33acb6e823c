"""The fleet run on a real Slurm cluster of four nodes that the test brings up itself
(tests/slurm_cluster.py): each node a network, UTS and mount namespace of its own on a bridge
of the cluster's, with accounting through slurmdbd, so that sacct tells each task's state. Every
process is stopped by its PID, whether the test passes or not. A missing package fails the
test."""
import html
import json
import os
import re
import subprocess
import time
import unittest

from slurm_cluster import Cluster
from support import FAKE_PROGRAM, SOURCE, run

SLURM = os.path.join(SOURCE, "bench", "slurm")


def rows_of(page, css):
    """The rows of the page's table of that class, each a list of its cells' texts."""
    table = page.split(f'<table class="data {css}"')[1].split("</table>")[0]
    return [[html.unescape(re.sub(r"<[^>]+>", "", c)) for c in re.findall(r"<td[^>]*>(.*?)</td>", r, re.S)]
            for r in re.findall(r"<tr[^>]*>(.*?)</tr>", table, re.S) if "<td" in r]


class FleetOnSlurm(unittest.TestCase):
    """Four nodes, each with Slurm's task prolog setting its tasks' environment on that node
    alone: node4 broken, its tasks pointing OpenCL at no driver; node3 slow where the program is
    the test build (the recording fake, whose launches then compute four times the work). Two
    fleet runs: the program itself, then the test build."""
    PROLOG = """case "$(hostname)" in
  node3) echo "export MATMUL_FAKE_COMPUTE=4" ;;
  node4) echo "export OCL_ICD_VENDORS=/nonexistent" ;;
esac
"""

    @classmethod
    def setUpClass(cls):
        cls.cluster = Cluster(4, task_prolog=cls.PROLOG)
        cls.addClassCleanup(cls.cluster.stop)
        began = time.monotonic()
        cls.cluster.start()
        print(f"\ncluster of 4 up in {time.monotonic() - began:.2f} s")

    def fleet(self, name, *args, env=None):
        """A fleet run on all four nodes, one task at a time (they share this machine's
        processors): its folder, its jobs, the report job's state and log, and the page."""
        cluster = self.cluster
        out = os.path.join(cluster.dir, name)
        submitted = time.monotonic()
        p = run([SLURM, "--nodes=4", "--throttle=1", f"--out={out}", *args],
                env={**cluster.env, **(env or {})}, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        job = re.search(r"fleet job (\d+) \(one task on each of 4 nodes, at most 1 at a time\), "
                        r"report job (\d+) after it", p.stdout)
        self.assertTrue(job, p.stdout)
        fleet_job, report_job = job.groups()
        deadline = time.monotonic() + 300
        while self.state(report_job) not in ("COMPLETED", "FAILED"):
            self.assertLess(time.monotonic(), deadline,
                            "no report: " + cluster.log("slurmctld.log"))
            time.sleep(0.5)
        print(f"{name}: submit to report {time.monotonic() - submitted:.1f} s")
        with open(os.path.join(out, "report.log")) as f:
            log = f.read()
        with open(os.path.join(out, "report", "index.html")) as f:
            page = f.read()
        return out, fleet_job, self.state(report_job), log, page

    def steps(self, job):
        """Each node's step of the job, as sacct gives it: (state, exit code)."""
        steps = {}
        for line in self.cluster.sh(["sacct", "-j", job, "-P", "-n",
                                     "-o", "JobID,NodeList,State,ExitCode"]).splitlines():
            step, node, state, code = line.split("|")
            if re.fullmatch(rf"{job}\.\d+", step):
                self.assertNotIn(node, steps, "two steps on one node")
                steps[node] = (state, code)
        return steps

    def test_one_task_on_each_node_and_a_failed_node_reported(self):
        nodes = self.cluster.nodes
        out, job, state, log, page = self.fleet("real", "480", "--only=11,33", "--repeat=3")
        # The failed node is flagged: the reduce step ends with status 1.
        self.assertEqual(state, "FAILED", log)
        self.assertIn("tools/report: flagged: task", log)
        # One step on each node, by sacct and by the runs' own host names.
        steps = self.steps(job)
        self.assertEqual(sorted(steps), nodes)
        self.assertEqual(steps["node4"], ("FAILED", "1:0"))
        self.assertTrue(all(steps[n] == ("COMPLETED", "0:0") for n in nodes[:3]), steps)
        runs = sorted(f for f in os.listdir(out) if f.startswith("run-") and f.endswith(".json"))
        self.assertEqual([r.split("-gpu")[0] for r in runs],
                         ["run-node1", "run-node2", "run-node3"])
        for name in runs:
            with open(os.path.join(out, name)) as f:
                r = json.load(f)["run"]
            node = name.split("-")[1]
            self.assertEqual(r["host_name"], node)
            self.assertEqual(r["labels"], {"node": node})
            self.assertEqual((r["scheduler"]["SLURM_JOB_ID"], r["scheduler"]["SLURMD_NODENAME"]),
                             (job, node))
            self.assertIn("SLURM_STEP_ID", r["scheduler"])
            self.assertLessEqual(os.path.getmtime(os.path.join(out, name)),
                                 os.path.getmtime(os.path.join(out, "report", "index.html")))
        # The failed task first, with its exit code and its last message; the others completed.
        tasks = rows_of(page, "tasks")
        self.assertEqual(tasks[0][0], "node4")
        self.assertEqual(tasks[0][4], "failed, exit code 1")
        self.assertIn("no OpenCL platform is installed", tasks[0][5])
        self.assertEqual(sorted(t[0] for t in tasks[1:]), nodes[:3])
        self.assertTrue(all(t[4] == "completed" and t[2] == t[0] for t in tasks[1:]), tasks)
        # The other three runs' figures intact.
        figures = rows_of(page, "fleet")
        self.assertEqual(sorted(f[0].split(" /")[0] for f in figures), nodes[:3])
        self.assertTrue(all(len(f) == 3 and f[1] != "-" and f[2] != "-" for f in figures))

    def test_a_slow_node_is_flagged_and_stands_first(self):
        out, job, state, log, page = self.fleet(
            "slow", f"--program={FAKE_PROGRAM}", "480", "--only=11,33", "--repeat=3",
            env={"MATMUL_FAKE_COMPUTE": "1"})
        self.assertEqual(sorted(self.steps(job)), self.cluster.nodes)
        self.assertEqual(state, "FAILED", log)  # flagged: status 1
        self.assertTrue(all(t[4] == "completed" for t in rows_of(page, "tasks")))
        figures = rows_of(page, "fleet")
        self.assertEqual(len(figures), 4)
        self.assertTrue(figures[0][0].startswith("node3 /"), figures)
        self.assertTrue(all("\u2717" in cell for cell in figures[0][1:]), figures)
        self.assertIn("tools/report: flagged: node3", log)

    @classmethod
    def state(cls, job):
        p = subprocess.run(["sacct", "-j", job, "-X", "-P", "-n", "-o", "State"],
                           env={**os.environ, **cls.cluster.env}, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        return p.stdout.strip().split(" ")[0]


if __name__ == "__main__":
    unittest.main()
