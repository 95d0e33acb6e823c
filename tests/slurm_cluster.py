"""A real Slurm cluster on this machine for the fleet tests, from Debian's packages: munged,
MariaDB and slurmdbd (so that sacct has job accounting), slurmctld, and one slurmd per node. Each
node is a host of its own: a network namespace with its own address on a bridge that the cluster
makes, and its own host name (a UTS namespace) and /etc/hosts (a mount namespace). Everything
lives in a temporary folder; stop() ends every process it started by its PID, and removes the
namespaces, the links and the folder. A daemon that does not start fails the test that asked
for the cluster, with its log."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

PACKAGES = {"munged": "munge", "mariadbd": "mariadb-server", "slurmdbd": "slurmdbd",
            "slurmctld": "slurm-wlm", "slurmd": "slurm-wlm", "ip": "iproute2",
            "unshare": "util-linux", "nsenter": "util-linux"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A controller on this host and `count` nodes (node1, node2, ...), each in its own
    namespaces, each with `gpus` GPUs as Slurm's generic resources (device files of the
    cluster's own, with no GPU behind them). `task_prolog` is a shell script's text that Slurm runs before every task, on its
    node, and whose "export NAME=VALUE" lines go into the task's environment. `node_prefix`
    runs each node's slurmd under a command (say taskset), by node name."""

    def __init__(self, count, task_prolog=None, node_prefix=None, gpus=0):
        for program, package in PACKAGES.items():
            if shutil.which(program) is None:
                raise AssertionError(f"{program} is not installed (Debian's {package})")
        self.count = count
        self.nodes = [f"node{i}" for i in range(1, count + 1)]
        self.node_prefix = node_prefix or {}
        self.dir = tempfile.mkdtemp(prefix="matmul-slurm-")
        self.pids = []  # every daemon started, in order
        self.namespaces, self.links = [], []
        # A subnet, bridge and names of this cluster's own, so that two clusters never meet.
        tag = os.getpid() % 50000
        self.prefix = f"10.{100 + tag // 250 % 100}.{tag % 250}"
        self.bridge = f"mmbr{tag}"
        self.controller = f"{self.prefix}.1"
        self.address = {n: f"{self.prefix}.{10 + i}" for i, n in enumerate(self.nodes, 1)}
        self.namespace = {n: f"mm{tag}-{n}" for n in self.nodes}
        self.host = socket.gethostname().split(".")[0]
        d = self.dir
        for sub in ("state", "spool", "log", "munge", "db", "etc"):
            os.mkdir(os.path.join(d, sub))
        os.chmod(os.path.join(d, "munge"), 0o700)
        key = os.path.join(d, "munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.socket = os.path.join(d, "munge", "sock")
        with open(os.path.join(d, "etc", "hosts"), "w") as f:
            f.write(f"127.0.0.1 localhost\n{self.controller} {self.host}\n")
            f.writelines(f"{a} {n}\n" for n, a in self.address.items())
        self.db_port, self.dbd_port = free_port(), free_port()
        self.conf = os.path.join(d, "etc", "slurm.conf")
        prolog = ""
        if task_prolog is not None:
            path = os.path.join(d, "etc", "task-prolog.sh")
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + task_prolog)
            os.chmod(path, 0o755)
            prolog = f"TaskProlog={path}\n"
        cpus = os.cpu_count()
        gres = ""
        if gpus:
            # Each node's GPUs as Slurm's generic resources, on device files of the folder's own.
            os.mkdir(os.path.join(d, "dev"))
            with open(os.path.join(d, "etc", "gres.conf"), "w") as f:
                f.write("AutoDetect=off\n")
                for i in range(gpus):
                    os.mknod(os.path.join(d, "dev", f"nvidia{i}"), 0o666 | 0o020000,
                             os.makedev(195, i))
                    f.write(f"Name=gpu File={d}/dev/nvidia{i}\n")
            gres = f" Gres=gpu:{gpus}"
        nodes = "".join(f"NodeName={n} NodeAddr={a} NodeHostname={n} CPUs={cpus}{gres} "
                        "State=UNKNOWN\n" for n, a in self.address.items())
        if gpus:
            nodes = "GresTypes=gpu\nAccountingStorageTRES=gres/gpu\n" + nodes
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=matmul
SlurmctldHost={self.host}({self.controller})
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool/%n
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd-%n.pid
SlurmctldLogFile={d}/log/slurmctld.log
SlurmdLogFile={d}/log/slurmd-%n.log
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/linux
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost={self.controller}
AccountingStoragePort={self.dbd_port}
AccountingStoragePass={self.socket}
{prolog}{nodes}PartitionName=debug Nodes={",".join(self.nodes)} Default=YES MaxTime=INFINITE State=UP
""")
        dbd = os.path.join(d, "etc", "slurmdbd.conf")
        with open(dbd, "w") as f:
            f.write(f"""AuthType=auth/munge
AuthInfo=socket={self.socket}
DbdAddr={self.controller}
DbdHost={self.host}
DbdPort={self.dbd_port}
SlurmUser=root
PidFile={d}/slurmdbd.pid
LogFile={d}/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort={self.db_port}
StorageUser=root
StorageLoc=slurm_acct_db
""")
        os.chmod(dbd, 0o600)
        self.env = {"SLURM_CONF": self.conf}

    def sh(self, args, timeout=30, env=None, check=True):
        p = subprocess.run(args, env={**os.environ, **self.env, **(env or {})},
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=timeout)
        if check and p.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed: {p.stdout}")
        return p.stdout

    def daemon(self, args, pid_file, log, prefix=()):
        """Starts a daemon that forks into the background and writes its PID file."""
        p = subprocess.run([*prefix, *args], env={**os.environ, **self.env},
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        pid = self.read_pid(pid_file)
        if pid:
            self.pids.append(pid)
        if p.returncode != 0 or not pid:
            raise AssertionError(f"{args[0]} did not start ({p.stdout.strip()}): {self.log(log)}")

    def network(self):
        self.sh(["ip", "link", "add", self.bridge, "type", "bridge"])
        self.links.append(self.bridge)
        self.sh(["ip", "addr", "add", f"{self.controller}/24", "dev", self.bridge])
        self.sh(["ip", "link", "set", self.bridge, "up"])
        for i, node in enumerate(self.nodes, 1):
            ns, veth = self.namespace[node], f"{self.bridge}v{i}"
            self.sh(["ip", "netns", "add", ns])
            self.namespaces.append(ns)
            self.sh(["ip", "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns",
                     ns])
            self.links.append(veth)
            self.sh(["ip", "link", "set", veth, "master", self.bridge, "up"])
            inside = ["ip", "netns", "exec", ns]
            self.sh([*inside, "ip", "addr", "add", f"{self.address[node]}/24", "dev", "eth0"])
            self.sh([*inside, "ip", "link", "set", "eth0", "up"])
            self.sh([*inside, "ip", "link", "set", "lo", "up"])

    def start(self):
        d = self.dir
        self.daemon(["munged", f"--key-file={d}/munge/munge.key", f"--socket={self.socket}",
                     f"--pid-file={d}/munge/munged.pid", f"--log-file={d}/log/munged.log",
                     f"--seed-file={d}/munge/seed", "--force"], f"{d}/munge/munged.pid",
                    "munged.log")
        self.sh(["mariadb-install-db", "--no-defaults", f"--datadir={d}/db", "--user=root",
                 "--auth-root-authentication-method=normal", "--skip-test-db"], timeout=120)
        self.daemon(["sh", "-c", f"mariadbd --no-defaults --datadir={d}/db --user=root "
                     f"--bind-address=127.0.0.1 --port={self.db_port} --socket={d}/db.sock "
                     f"--pid-file={d}/db.pid --log-error={d}/log/mariadb.log "
                     f"--innodb-buffer-pool-size=16M >/dev/null 2>&1 &"], f"{d}/db.pid",
                    "mariadb.log")
        self.wait(lambda: socket.create_connection(("127.0.0.1", self.db_port), 1).close(),
                  "MariaDB", "mariadb.log")
        self.network()
        self.daemon(["slurmdbd"], f"{d}/slurmdbd.pid", "slurmdbd.log")
        self.wait(lambda: socket.create_connection((self.controller, self.dbd_port), 1).close(),
                  "slurmdbd", "slurmdbd.log")
        self.daemon(["slurmctld", "-f", self.conf], f"{d}/slurmctld.pid", "slurmctld.log")
        for node in self.nodes:
            os.mkdir(os.path.join(d, "spool", node))
            # Its own network, host name and /etc/hosts; the file system is the machine's.
            # (nsenter, not ip netns exec, which mounts a sysfs of its own over the cgroups.)
            inside = ["nsenter", f"--net=/run/netns/{self.namespace[node]}", "unshare", "--uts",
                      "--mount", "--propagation", "private", "sh", "-c",
                      f"mount --bind {d}/etc/hosts /etc/hosts && hostname {node} && exec "
                      + " ".join([*self.node_prefix.get(node, []), "slurmd", "-f", self.conf,
                                  "-N", node])]
            self.daemon(inside, f"{d}/slurmd-{node}.pid", f"slurmd-{node}.log")
        self.wait(self.all_idle, "the nodes", "slurmctld.log", timeout=60)

    def all_idle(self):
        p = subprocess.run(["sinfo", "-h", "-N", "-o", "%N %t"], env={**os.environ, **self.env},
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        states = dict(line.split() for line in p.stdout.splitlines() if line.strip())
        if sorted(states) != self.nodes or set(states.values()) != {"idle"}:
            raise AssertionError(f"not idle: {states}")

    def wait(self, check, what, log, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                check()
                return
            except (OSError, AssertionError) as e:
                if time.monotonic() > deadline:
                    raise AssertionError(f"{what} did not come up ({e}): {self.log(log)}")
                time.sleep(0.2)

    def read_pid(self, path):
        for _ in range(100):
            try:
                with open(path) as f:
                    return int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                time.sleep(0.1)
        return None

    def log(self, name):
        try:
            with open(os.path.join(self.dir, "log", name)) as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def stop(self):
        for pid in reversed(self.pids):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            for _ in range(100):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.1)
            else:
                os.kill(pid, signal.SIGKILL)
        for ns in self.namespaces:
            # Whatever the daemons left running there (a job step's processes).
            pids = subprocess.run(["ip", "netns", "pids", ns], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        for link in reversed(self.links):
            subprocess.run(["ip", "link", "del", link], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
