#!/usr/bin/env python3
"""A snapshot of what the program writes for a set of invocations, numbers normalised, to hold a
change that should not alter any output against the tree before it.

    tests/snapshot.py take DIR [BUILD]   every invocation's standard output, standard error, exit
                                         status and files, numbers replaced by '#', into DIR
    tests/snapshot.py diff OLD NEW       what differs between two snapshots; status 1 when any

Run `take` on the old build, then on the new one, then `diff`. The invocations run the real
program on OpenCL at small sizes; timings, dates and paths are normalised, the rest must match.
"""
import difflib
import json
import os
import re
import subprocess
import sys
import tempfile

INVOCATIONS = {
    "default": ["480", "--seed=7"],
    "quiet": ["480", "--seed=7", "--quiet"],
    "details": ["480", "--seed=7", "--repeat=3", "--details", "--json=run.json", "--csv=run.csv"],
    "verify": ["480", "--seed=7", "--verify", "--json=run.json"],
    "only-ladder": ["--size=96", "--only=1,33,101,cpu", "--verify", "--json=run.json"],
    "cache-both": ["--size=96", "--only=11,33", "--cache=both", "--repeat=2", "--details",
                   "--json=run.json", "--csv=run.csv", "--csv-samples=samples.csv"],
    "interleave": ["--size=96", "--only=1,11", "--interleave", "--repeat=3", "--verify",
                   "--json=run.json"],
    "explore": ["--size=96", "--only=22", "--explore=shared-sum,chunked", "--rows=1-2",
                "--columns=1-3", "--chunks=96", "--details", "--explore-cache=",
                "--json=run.json", "--csv=run.csv"],
    "ceilings": ["--size=96", "--only=33", "--ceilings", "--details", "--json=run.json"],
    "exports": ["--size=96", "--only=1,cpu", "--repeat=2", "--gbench=gb.json", "--bmf=bmf.json",
                "--gab-ms=ms.json", "--gab-gops=gops.json", "--label=k=v"],
    "memory": ["--size=96", "--only=22", "--memory-counts", "--details", "--json=run.json"],
    "gpu-view": ["--size=96", "--only=22,33", "--gpu-view", "--gpu-arch=sm_86", "--memory-counts",
                 "--details", "--json=run.json", "--csv=run.csv"],
    "explore-view": ["--size=96", "--only=22", "--explore=shared-sum", "--rows=1-2",
                     "--columns=1-2", "--gpu-view", "--gpu-arch=sm_75", "--explore-cache=",
                     "--details", "--cold", "--json=run.json"],
}

NUMBER = re.compile(r"-?\d+(\.\d+)?([eE][+-]?\d+)?")
# The source revision a build reports (git's short hash), which differs between the two trees.
REVISION = re.compile(r"(?<![#\w.])(?=[0-9a-f]*[a-f])(?=[0-9a-f]*\d)[0-9a-f]{7,12}(?![\w.])")


# What varies from run to run whatever the code: which measurements were noisy, the machine's
# load, and the order of a ranking by speed.
VARYING = re.compile(r" ?matmul-bench: warning: (the machine is busy|[^:\n]*: the slowest of|"
                     r"[^:\n]*: [^\n]*noise|the [^:\n]* ceiling: the fastest)[^\n]*?"
                     r"(inflated|noisy|samples\))")
RANKED = re.compile(r"^ *#\. ")


def text_of(s, scratch):
    s = s.replace(scratch, "SCRATCH")
    s = re.sub(r"/[^ ,\"]*/matmul-bench\b", "PROGRAM", s)
    s = s.replace("-dirty", "")
    s = REVISION.sub("REV", s)
    s = VARYING.sub("", NUMBER.sub("#", s))
    lines = [re.sub(r" +", " ", line).rstrip() for line in s.split("\n")]
    lines = [line for line in lines if line != ""]
    # A ranking's lines in a fixed order, since the order is a measurement.
    out, ranked = [], []
    for line in lines + [""]:
        if RANKED.match(line):
            ranked.append(line)
            continue
        out += sorted(ranked)
        ranked = []
        out.append(line)
    return "\n".join(out)


def json_of(value, scratch):
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, (int, float)):
        return "#"
    if isinstance(value, str):
        return text_of(value, scratch)
    if isinstance(value, list):
        return [v for v in (json_of(v, scratch) for v in value) if v != ""]
    return {k: json_of(v, scratch) for k, v in value.items()}


def take(out, build):
    program = os.path.abspath(os.path.join(build, "matmul-bench"))
    os.makedirs(out, exist_ok=True)
    for name, args in INVOCATIONS.items():
        with tempfile.TemporaryDirectory(prefix="matmul-snapshot-") as scratch:
            args = [a if a != "--explore-cache=" else f"--explore-cache={scratch}/c.jsonl"
                    for a in args]
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            p = subprocess.run([program, *args, "--no-open"], cwd=scratch, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=600)
            parts = [text_of(f"$ matmul-bench {' '.join(args)}", scratch), f"status {p.returncode}", "--- stdout",
                     text_of(p.stdout, scratch), "--- stderr",
                     text_of(p.stderr, scratch)]
            for f in sorted(os.listdir(scratch)):
                path = os.path.join(scratch, f)
                if f.endswith(".bmp") or f.endswith(".jsonl"):
                    parts.append(f"--- file {f}")
                    continue
                with open(path, errors="replace") as fh:
                    content = fh.read()
                if f.endswith(".json"):
                    try:
                        content = json.dumps(json_of(json.loads(content), scratch), indent=1,
                                             sort_keys=True)
                    except json.JSONDecodeError:
                        content = text_of(content, scratch)
                else:
                    content = text_of(content, scratch)
                parts += [f"--- file {f}", content]
        with open(os.path.join(out, name + ".txt"), "w") as fh:
            fh.write("\n".join(parts) + "\n")
        print(f"{name}: status {p.returncode}", file=sys.stderr)


def diff(old, new):
    changed = 0
    for name in sorted(set(os.listdir(old)) | set(os.listdir(new))):
        a = open(os.path.join(old, name)).read().splitlines() if os.path.exists(
            os.path.join(old, name)) else []
        b = open(os.path.join(new, name)).read().splitlines() if os.path.exists(
            os.path.join(new, name)) else []
        lines = list(difflib.unified_diff(a, b, f"old/{name}", f"new/{name}", lineterm="", n=1))
        if lines:
            changed += 1
            try:
                print("\n".join(line[:400] for line in lines))
            except BrokenPipeError:
                return 1
    return 1 if changed else 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "take":
        take(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else os.path.join(
            os.path.dirname(__file__), "..", "build"))
    elif len(sys.argv) == 4 and sys.argv[1] == "diff":
        sys.exit(diff(sys.argv[2], sys.argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
