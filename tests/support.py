"""Running the program and its tools as subprocesses, under timeouts, in scratch directories."""
import functools
import os
import re
import subprocess
import tempfile

BUILD = os.environ.get("MATMUL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
SOURCE = os.environ.get("MATMUL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
PROGRAM = os.path.join(BUILD, "matmul-bench")
FAKE_PROGRAM = os.path.join(BUILD, "tests", "matmul-bench-fake")
KERNEL_CHECK = os.path.join(BUILD, "kernel-check")



# The real program's one line about this machine's load, which no test controls.
BUSY = re.compile(r"^matmul-bench: warning: the machine is busy \(.*\n", re.M)


def without_busy(stderr):
    return BUSY.sub("", stderr)


def run(args, cwd=None, env=None, timeout=300, stdin=subprocess.DEVNULL):
    """Runs args; returns the CompletedProcess with stdout and stderr as text. For the real
    program, the line about a busy machine is taken out of stderr (the fake's load is the
    test's own)."""
    full_env = dict(os.environ)
    full_env.pop("DISPLAY", None)
    full_env.pop("WAYLAND_DISPLAY", None)
    if env:
        full_env.update(env)
    p = subprocess.run(args, cwd=cwd, env=full_env, timeout=timeout, stdin=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       errors="replace")
    if "matmul-bench-fake" not in os.path.basename(str(args[0])):
        p.stderr = without_busy(p.stderr)
    return p


def scratch():
    return tempfile.TemporaryDirectory(prefix="matmul-test-")


@functools.lru_cache(maxsize=None)
def registered():
    """The registered kernels as kernel-check --list gives them, in table order: a list of
    (kernel, region rows, region columns, smallest N)."""
    p = subprocess.run([KERNEL_CHECK, "--list"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=60, check=True)
    rows = [re.fullmatch(r"(\w+) (\d+)x(\d+) (\d+)", line) for line in p.stdout.splitlines()]
    assert rows and all(rows), p.stdout
    return [(m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4))) for m in rows]


def kernel_names():
    return [k for k, *_ in registered()]
