"""The fleet run on a real Slurm cluster of four nodes that the test brings up itself
(tests/slurm_cluster.py): each node a network, UTS and mount namespace of its own on a bridge
of the cluster's, with accounting through slurmdbd, so that sacct tells each task's state. Every
process is stopped by its PID, whether the test passes or not. A missing package fails the
test."""
import html
import json
import os
import re
import runpy
import subprocess
import time
import types
import unittest

from slurm_cluster import Cluster
from support import FAKE_PROGRAM, SOURCE, run, scratch

SLURM = os.path.join(SOURCE, "bench", "slurm")


def rows_of(page, css):
    """The rows of the page's table of that class, each a list of its cells' texts."""
    table = page.split(f'<table class="data {css}"')[1].split("</table>")[0]
    return [[html.unescape(re.sub(r"<[^>]+>", "", c)) for c in re.findall(r"<td[^>]*>(.*?)</td>", r, re.S)]
            for r in re.findall(r"<tr[^>]*>(.*?)</tr>", table, re.S) if "<td" in r]


def slurm_script():
    """bench/slurm's functions, for its reduce step's reading of sacct (run as a module, not as
    the command)."""
    return types.SimpleNamespace(**runpy.run_path(SLURM, run_name="bench_slurm"))


class OnOneMachine(unittest.TestCase):
    """bench/slurm where no controller answers, and the command that brings a cluster up on this
    machine to try it on."""

    def test_no_controller_is_one_line_and_leaves_no_folder(self):
        with scratch() as d:
            out = os.path.join(d, "fleet")
            env = {"SLURM_CONF": os.path.join(d, "no-such-slurm.conf")}
            p = run([SLURM, "--nodes=1", f"--out={out}", "--program=" + FAKE_PROGRAM, "480"],
                    env=env, timeout=120)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
            self.assertTrue(p.stderr.startswith("bench/slurm: no Slurm controller reachable ("),
                            p.stderr)
            self.assertFalse(os.path.exists(out))

    def test_the_cluster_command_comes_up_and_goes_down_leaving_nothing(self):
        command = os.path.join(SOURCE, "bench", "slurm-cluster")
        p = run([command, "up", "--nodes=2"], timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        folder = re.search(r"bench/slurm-cluster down (\S+)", p.stdout).group(1)
        try:
            with open(os.path.join(folder, "cluster.json")) as f:
                state = json.load(f)
            conf = re.search(r"export SLURM_CONF=(\S+)", p.stdout).group(1)
            sinfo = run(["sinfo", "-h", "-N", "-o", "%N %t"], env={"SLURM_CONF": conf})
            self.assertEqual(sorted(sinfo.stdout.split()), ["idle", "idle", "node1", "node2"])
        finally:
            q = run([command, "down", folder], timeout=120)
        self.assertEqual(q.returncode, 0, q.stderr)
        for pid in state["pids"]:
            with self.assertRaises(ProcessLookupError, msg=f"process {pid} still runs"):
                os.kill(pid, 0)
        namespaces = run(["ip", "netns", "list"]).stdout
        self.assertFalse(any(ns in namespaces for ns in state["namespaces"]), namespaces)
        self.assertFalse(os.path.exists(folder))


class TaskStates(unittest.TestCase):
    """The reduce step's task list from sacct's lines, for every state a task can end in, and
    the report's task table from it; scontrol only expands host lists here (a configuration of
    its own, no cluster)."""
    SACCT = """7|node[1-6]|FAILED|1:0
7.batch|node1|FAILED|1:0
7.extern|node[1-6]|COMPLETED|0:0
7.0|node1|COMPLETED|0:0
7.1|node2|FAILED|2:0
7.2|node3|TIMEOUT|0:15
7.3|node4|CANCELLED by 0|0:15
7.4|node5|NODE_FAIL|0:0
"""

    def test_every_state_is_named_and_the_bad_ones_stand_first(self):
        with scratch() as d:
            conf = os.path.join(d, "slurm.conf")
            with open(conf, "w") as f:
                f.write("ClusterName=x\nSlurmctldHost=localhost\n")
            os.environ["SLURM_CONF"] = conf
            self.addCleanup(os.environ.pop, "SLURM_CONF")
            os.mkdir(os.path.join(d, "logs"))
            with open(os.path.join(d, "logs", "node2-step1.err"), "w") as f:
                f.write("matmul-bench: first line\nmatmul-bench: cudaMalloc failed: out of memory\n\n")
            with open(os.path.join(SOURCE, "tests", "report_fixtures", "run-480.json")) as f:
                doc = json.load(f)
            doc["run"]["scheduler"] = {"SLURM_JOB_ID": "7", "SLURM_STEP_ID": "0"}
            with open(os.path.join(d, "run-node1-gpunone-step0.json"), "w") as f:
                json.dump(doc, f)
            tasks = slurm_script().tasks_of(d, "7", self.SACCT)
            got = [(t["node"], t["step"], t["state"], t["exit_code"], t["signal"], t["message"],
                    t["run"]) for t in tasks]
            self.assertEqual(got, [
                ("node1", 0, "completed", 0, None, None, "run-node1-gpunone-step0.json"),
                ("node2", 1, "failed", 2, None, "matmul-bench: cudaMalloc failed: out of memory",
                 None),
                ("node3", 2, "timed out", 0, 15, None, None),
                ("node4", 3, "cancelled", 0, 15, None, None),
                ("node5", 4, "node failure", 0, None, None, None),
                ("node6", None, "not started", None, None, None, None)])
            path = os.path.join(d, "tasks.json")
            with open(path, "w") as f:
                json.dump({"job": "7", "tasks": tasks}, f)
            p = run([os.path.join(SOURCE, "tools", "report"), "--fleet", f"--tasks={path}",
                     os.path.join(d, "run-node1-gpunone-step0.json"), "-o",
                     os.path.join(d, "report")])
            self.assertEqual(p.returncode, 1, p.stderr)
            with open(os.path.join(d, "report", "index.html")) as f:
                rows = rows_of(f.read(), "tasks")
        self.assertEqual([r[0] for r in rows], ["node2", "node3", "node4", "node5", "node6",
                                                "node1"])
        self.assertEqual(rows[0][4:6], ["failed, exit code 2",
                                        "matmul-bench: cudaMalloc failed: out of memory"])
        self.assertEqual(rows[1][4], "timed out, signal 15")
        self.assertEqual(rows[-1][4], "completed")
        self.assertEqual(p.stderr.count("tools/report: flagged: task"), 5, p.stderr)
        self.assertIn("tools/report: flagged: task 7 on node6: not started", p.stderr)

    def test_an_allocation_cancelled_before_it_ran_is_one_task(self):
        tasks = slurm_script().tasks_of("/nonexistent", "8", "8|None assigned|CANCELLED by 0|0:0\n")
        self.assertEqual([(t["node"], t["step"], t["state"]) for t in tasks],
                         [("-", None, "cancelled")])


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
        cls.cluster = Cluster(4, task_prolog=cls.PROLOG, gpus=2)
        cls.addClassCleanup(cls.cluster.stop)
        began = time.monotonic()
        cls.cluster.start()
        print(f"\ncluster of 4 up in {time.monotonic() - began:.2f} s")

    def fleet(self, name, *args, env=None, where=("--nodes=4", "--throttle=1"),
              said="4 nodes, at most 1 at a time", during=None):
        """A fleet run, on all four nodes one task at a time unless told (they share this
        machine's processors): its folder, its jobs, the report job's state and log, and the
        page. during() is called once the fleet job's first task runs."""
        cluster = self.cluster
        out = os.path.join(cluster.dir, name)
        submitted = time.monotonic()
        p = run([SLURM, *where, f"--out={out}", *args], env={**cluster.env, **(env or {})},
                timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        job = re.search(rf"fleet job (\d+) \(one task on each of {re.escape(said)}\), "
                        r"report job (\d+) after it", p.stdout)
        self.assertTrue(job, p.stdout)
        fleet_job, report_job = job.groups()
        deadline = time.monotonic() + 300
        if during is not None:
            while "RUNNING" not in self.cluster.sh(["sacct", "-j", f"{fleet_job}.0", "-P", "-n",
                                                    "-o", "State"]):
                self.assertLess(time.monotonic(), deadline, "the first task never ran")
                time.sleep(0.1)
            during()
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

    def steps(self, job, per_node=1):
        """Each node's steps of the job, as sacct gives them: (state, exit code), or a list of
        them where a node has several."""
        steps = {}
        for line in self.cluster.sh(["sacct", "-j", job, "-P", "-n",
                                     "-o", "JobID,NodeList,State,ExitCode"]).splitlines():
            step, node, state, code = line.split("|")
            if re.fullmatch(rf"{job}\.\d+", step):
                steps.setdefault(node, []).append((state, code))
        for node, on in steps.items():
            self.assertEqual(len(on), per_node, (node, on))
        return {n: on[0] for n, on in steps.items()} if per_node == 1 else steps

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

    def test_a_node_lost_while_the_job_runs_loses_its_own_task_alone(self):
        # A node that fails while the allocation runs (here marked down by the controller, as
        # when it stops answering) must end its own task, never the other nodes' work: Slurm
        # ends a whole allocation on a node failure unless it was made with --no-kill.
        lost = "node2"

        def lose_node():
            self.cluster.sh(["scontrol", "update", f"nodename={lost}", "state=down",
                             "reason=lost in a test"])
        try:
            out, job, state, log, page = self.fleet(
                "lost", f"--program={FAKE_PROGRAM}", "480", "--only=11", "--repeat=20",
                env={"MATMUL_FAKE_COMPUTE": "1"}, during=lose_node)
        finally:
            self.cluster.sh(["scontrol", "update", f"nodename={lost}", "state=resume"],
                            check=False)
            deadline = time.monotonic() + 60
            while "idle" not in self.cluster.sh(["sinfo", "-h", "-n", lost, "-o", "%T"]):
                self.assertLess(time.monotonic(), deadline, f"{lost} never came back")
                time.sleep(0.5)
        runs = sorted(f.split("-")[1].split(".")[0] for f in os.listdir(out)
                      if f.startswith("run-") and f.endswith(".json"))
        others = [n for n in self.cluster.nodes if n != lost]
        self.assertEqual(runs, others, log)
        tasks = rows_of(page, "tasks")
        self.assertEqual(tasks[0][0], lost, tasks)
        self.assertEqual(tasks[0][4], "node lost", tasks)
        self.assertIn("srun: error: Unable to create step", tasks[0][5])
        self.assertTrue(all(t[4] == "completed" for t in tasks[1:]), tasks)
        self.assertEqual(sorted(f[0].split(" /")[0] for f in rows_of(page, "fleet")), others)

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

    def test_one_task_per_gpu_each_with_a_gpu_of_its_own(self):
        out, job, state, log, page = self.fleet(
            "gpus", f"--program={FAKE_PROGRAM}", "480", "--only=11", "--repeat=1",
            env={"MATMUL_FAKE_COMPUTE": "0"}, where=("--nodes=2", "--gpus-per-node=2"),
            said="2 nodes, 2 per node")
        self.assertIn("<h3>Fleet tasks</h3>", page, log)  # the report, flagged or not
        steps = self.steps(job, per_node=2)
        self.assertEqual(len(steps), 2)
        self.assertTrue(all(s == ("COMPLETED", "0:0") for on in steps.values() for s in on))
        # Each step saw one GPU, and the two steps of a node two different ones.
        seen = []
        for name in sorted(os.listdir(out)):
            if name.startswith("run-") and name.endswith(".json"):
                with open(os.path.join(out, name)) as f:
                    r = json.load(f)["run"]
                seen.append((r["host_name"], r["scheduler"]["CUDA_VISIBLE_DEVICES"]))
        self.assertEqual(len(seen), 4)
        self.assertEqual(len(set(seen)), 4, seen)
        self.assertTrue(all(gpu in ("0", "1") for _, gpu in seen), seen)
        self.assertEqual(sorted({host for host, _ in seen}), sorted(steps))

    @classmethod
    def state(cls, job):
        p = subprocess.run(["sacct", "-j", job, "-X", "-P", "-n", "-o", "State"],
                           env={**os.environ, **cls.cluster.env}, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        return p.stdout.strip().split(" ")[0]


if __name__ == "__main__":
    unittest.main()
