"""Running the program and its tools as subprocesses, under timeouts, in scratch directories."""
import os
import subprocess
import tempfile

BUILD = os.environ.get("MATMUL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
SOURCE = os.environ.get("MATMUL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
PROGRAM = os.path.join(BUILD, "matmul-bench")
FAKE_PROGRAM = os.path.join(BUILD, "tests", "matmul-bench-fake")
KERNEL_CHECK = os.path.join(BUILD, "kernel-check")

KERNELS = ["mnozenjeMatrica1", "mnozenjeMatrica11", "mnozenjeMatrica1_6", "mnozenjeMatrica1_5",
           "mnozenjeMatrica2_2", "mnozenjeMatrica2_6", "mnozenjeMatrica3_3"]


def run(args, cwd=None, env=None, timeout=300, stdin=subprocess.DEVNULL):
    """Runs args; returns the CompletedProcess with stdout and stderr as text."""
    full_env = dict(os.environ)
    full_env.pop("DISPLAY", None)
    full_env.pop("WAYLAND_DISPLAY", None)
    if env:
        full_env.update(env)
    return subprocess.run(args, cwd=cwd, env=full_env, timeout=timeout, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          errors="replace")


def scratch():
    return tempfile.TemporaryDirectory(prefix="matmul-test-")
