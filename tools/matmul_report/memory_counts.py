"""kernel-check --memory's output read back: each kernel's requests per space and kind, summed
over its sites, under each memory model."""
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "build", "kernel-check")
SITE = re.compile(r"  \S+ (load from|store to) \w+ \((global|shared)\): (\d+) requests, (\S+) "
                  r"\w+ per request(?: \(fewest (\S+)(?: sectors)?\))?.*")


def totals(text):
    """{model: {(space, op): [requests, their cost, the fewest sectors]}}, summed over the
    sites of kernel-check --memory's output; the cost is sectors (segments) or wavefronts."""
    out, model = {}, None
    for line in text.splitlines():
        if line.startswith("memory "):
            model = line.split(" under ")[1].split(":")[0]
            out[model] = {}
        elif m := SITE.fullmatch(line):
            requests = int(m[3])
            t = out[model].setdefault((m[2], "load" if m[1] == "load from" else "store"),
                                      [0, 0.0, 0.0])
            t[0] += requests
            t[1] += requests * float(m[4])
            t[2] += requests * float(m[5] or 0)
    return out


def count(kernel, n):
    """kernel-check KERNEL N --memory under every model: (totals, its text); raises
    RuntimeError with kernel-check's message when it fails."""
    p = subprocess.run([CHECK, kernel, str(n), "--memory", "--memory-model=all"], text=True,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError(p.stderr.strip())
    return totals(p.stdout), p.stdout


def per_request(t):
    """The cost per request of one (space, op) total; None where there were no requests."""
    return t[1] / t[0] if t and t[0] else None


def registered():
    """(kernel, smallest N) of every registered kernel."""
    out = subprocess.run([CHECK, "--list"], check=True, text=True, stdout=subprocess.PIPE).stdout
    return [(line.split()[0], int(line.split()[2])) for line in out.splitlines()]
