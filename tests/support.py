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


def json_value_of_column(column, run_facts, measurement):
    """The JSON value a CSV column carries: a field of the measurement, or of the run (run_X, and
    the first columns' run fields under their own names), an element of a pair (grid_x,
    region_rows), the samples (X_samples for the list X), or a member of a group (model_X,
    roofline_X, resources_X, run_ceilings_X). None when no field matches."""
    m, r = measurement, run_facts
    if column in m:
        return True, m[column]
    if column.startswith("run_") and column[4:] in r:
        return True, r[column[4:]]
    if column in r:
        return True, r[column]
    base, _, part = column.rpartition("_")
    element = {"x": 0, "y": 1, "rows": 0, "cols": 1}.get(part)
    if element is not None and base in m:
        return True, None if m[base] is None else m[base][element]
    if column.endswith("_samples") and column[:-len("_samples")] in m:
        return True, m[column[:-len("_samples")]]
    for group, source in [("model", m), ("roofline", m), ("resources", m),
                          ("run_ceilings", {"run_ceilings": r.get("ceilings")})]:
        if column.startswith(group + "_") and group in source:
            values = source[group]
            member = column[len(group) + 1:]
            return True, None if values is None else values.get(member)
    return False, None


def assert_csv_matches_json(test, csv_text, doc):
    """Every column of every CSV row equals the JSON field of the same name, by value."""
    import csv as csv_module
    import io
    rows = list(csv_module.DictReader(io.StringIO(csv_text, newline="")))
    test.assertEqual(len(rows), len(doc["measurements"]))
    for row, m in zip(rows, doc["measurements"]):
        for column, cell in row.items():
            found, value = json_value_of_column(column, doc["run"], m)
            test.assertTrue(found, f"the CSV column {column} has no JSON field")
            assert_cell(test, f"{m['label']}: {column}", cell, value)


def assert_cell(test, where, cell, value):
    if value is None:
        test.assertEqual(cell, "", where)
    elif isinstance(value, bool):
        test.assertEqual(cell, "true" if value else "false", where)
    elif isinstance(value, (int, float)):
        test.assertNotEqual(cell, "", where)
        test.assertEqual(float(cell), float(value), where)
    elif isinstance(value, str):
        test.assertEqual(cell, value, where)
    elif isinstance(value, list):
        parts = cell.split(" ") if cell else []
        if all(isinstance(v, (int, float)) for v in value):
            test.assertEqual([float(p) for p in parts], [float(v) for v in value], where)
        else:
            test.assertEqual(cell, " ".join(str(v) for v in value), where)
    elif isinstance(value, dict):
        test.assertEqual(cell, " ".join(f"{k}={v}" for k, v in value.items()), where)
    else:
        test.fail(f"{where}: a JSON value of an unknown kind: {value!r}")


def set_samples(doc, m, field, samples):
    """Gives measurement m of doc these samples of field ("end_to_end_ms" or "kernel_ms") with
    the summaries the program would write for them: median, extremes, mean and the rates, so
    that a doctored file stays one the report takes."""
    import statistics
    m[field] = list(samples)
    m[f"{field}_median"] = statistics.median(samples)
    m[f"{field}_min"], m[f"{field}_max"] = min(samples), max(samples)
    m[f"{field}_mean"] = statistics.mean(samples)
    ops = 2.0 * doc["run"]["n"] ** 3
    rate = "gops_kernel" if field == "kernel_ms" else "gops_end_to_end"
    m[rate] = ops / (m[f"{field}_median"] * 1e6)
    m[f"{rate}_min"], m[f"{rate}_max"] = ops / (max(samples) * 1e6), ops / (min(samples) * 1e6)

