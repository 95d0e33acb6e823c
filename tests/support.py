"""Running the program and its tools as subprocesses, under timeouts, in scratch directories."""
import functools
import json
import os
import re
import subprocess
import tempfile

BUILD = os.environ.get("MATMUL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
SOURCE = os.environ.get("MATMUL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
PROGRAM = os.path.join(BUILD, "matmul-bench")
FAKE_PROGRAM = os.path.join(BUILD, "tests", "matmul-bench-fake")
KERNEL_CHECK = os.path.join(BUILD, "kernel-check")
# The OpenCL devices the project's set-up lists (scripts/install-tools: the system's and Intel's
# runtime for CPUs), as ./run and ./test give them to the loader, unless the user chose others.
VENDORS = os.path.join(SOURCE, ".tools", "opencl", "vendors")
if not os.environ.get("OCL_ICD_VENDORS") and os.path.isdir(VENDORS):
    os.environ["OCL_ICD_VENDORS"] = os.path.abspath(VENDORS)


def opencl_devices():
    """The OpenCL devices --list-devices gives, as (index, name, vendor)."""
    p = subprocess.run([PROGRAM, "--list-devices"], capture_output=True, text=True, timeout=120,
                       stdin=subprocess.DEVNULL)
    out = []
    for line in p.stdout.splitlines():
        m = re.match(r"^(\d+): opencl: (.*?) \| vendor (.*?) \|", line)
        if m:
            out.append((int(m.group(1)), m.group(2), m.group(3)))
    return out


# The real program's one line about this machine's load, which no test controls.
BUSY = re.compile(r"^matmul-bench: warning: the machine is busy \(.*\n", re.M)


def without_busy(stderr):
    return BUSY.sub("", stderr)


# The progress lines a run given an option writes for a log (standard error not a terminal):
# "matmul-bench: [tag] what result", one per step.
PROGRESS = re.compile(r"^matmul-bench: \[[^\]\n]*\] .*\n", re.M)


def messages(stderr):
    """A run's standard error without its progress lines."""
    return PROGRESS.sub("", stderr)


def run(args, cwd=None, env=None, timeout=300, stdin=subprocess.DEVNULL):
    """Runs args; returns the CompletedProcess with stdout and stderr as text. The progress
    lines are taken out of stderr into p.progress (a list of lines), so that a test of the
    messages reads those alone. For the real program, the line about a busy machine is taken out
    of stderr too (the fake's load is the test's own)."""
    full_env = dict(os.environ)
    full_env.pop("DISPLAY", None)
    full_env.pop("WAYLAND_DISPLAY", None)
    if env:
        full_env.update(env)
    p = subprocess.run(args, cwd=cwd, env=full_env, timeout=timeout, stdin=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       errors="replace")
    p.progress = [line.rstrip("\n") for line in PROGRESS.findall(p.stderr)]
    p.stderr = PROGRESS.sub("", p.stderr)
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
    elif isinstance(value, list) and all(isinstance(v, (int, float)) for v in value):
        parts = cell.split(" ") if cell else []
        test.assertEqual([float(p) for p in parts], [float(v) for v in value], where)
    elif isinstance(value, (list, dict)):
        test.assertEqual(cell, field_text(value), where)
    else:
        test.fail(f"{where}: a JSON value of an unknown kind: {value!r}")


def field_text(value):
    """A JSON value as a CSV cell carries it: a list's elements by spaces (lists of lists by
    ";"), an object's members as KEY=VALUE by spaces, a number as JSON writes it."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        return "".join((";" if isinstance(v, list) else " ") * (i > 0) + field_text(v)
                       for i, v in enumerate(value))
    if isinstance(value, dict):
        return " ".join(f"{k}={field_text(v)}" for k, v in value.items())
    return json.dumps(value)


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



# What compare.py, github-action-benchmark's googlecpp and Bencher's cpp_google read.
ENTRY_FIELDS = ["name", "run_name", "run_type", "real_time", "cpu_time", "time_unit",
                "iterations", "repetitions", "threads"]


def load(directory, name):
    with open(os.path.join(directory, name)) as f:
        return json.load(f)


def names(doc):
    """The tracker's name of each measurement that ran: matmul/GPU33/960, matmul/CPU/960."""
    out = []
    for m in doc["measurements"]:
        if m["skipped"] is None:
            who = "CPU" if m["algorithm"] is None else f"GPU{m['algorithm']}"
            cold = "/cold" if m.get("cache") == "cold" else ""
            out.append((f"matmul/{who}/{m['n']}{cold}", m))
    return out


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def assert_exports_match_json(test, d, doc, files):
    """The trackers' files of a run in folder d, by kind ("gbench", "bmf", "gab-ms",
    "gab-gops": its file name; a kind not given is not checked), each against the run's JSON by
    value."""
    ops = 2.0 * doc["run"]["n"] ** 3
    ran = names(doc)
    expected_names = {f"{name}/{kind}" for name, m in ran
                      for kind, field in [("end_to_end", "end_to_end_ms"), ("kernel", "kernel_ms")]
                      if m[field]}
    if "gbench" in files:
        assert_gbench_matches(test, load(d, files["gbench"]), doc, ran, ops, expected_names)
    if "bmf" in files:
        assert_bmf_matches(test, load(d, files["bmf"]), ran, ops)
    for kind_of_file, unit in [("gab-ms", "ms"), ("gab-gops", "GOP/s")]:
        if kind_of_file in files:
            assert_gab_matches(test, load(d, files[kind_of_file]), unit, ran, ops,
                               expected_names)


def assert_gbench_matches(test, gbench, doc, ran, ops, expected_names):
    """Google Benchmark: every sample an iteration entry with the JSON's times."""
    for key in ["date", "host_name", "executable", "num_cpus", "mhz_per_cpu",
                "cpu_scaling_enabled", "caches", "library_build_type"]:
        test.assertIn(key, gbench["context"])
    test.assertEqual(gbench["context"]["device"], doc["run"]["device"])
    entries = gbench["benchmarks"]
    for e in entries:
        for field in ENTRY_FIELDS + (["aggregate_name"] if e["run_type"] == "aggregate"
                                     else ["repetition_index"]):
            test.assertIn(field, e, e["name"])
    for name, m in ran:
        for kind, field in [("end_to_end", "end_to_end_ms"), ("kernel", "kernel_ms")]:
            if not m[field]:
                continue
            full = f"{name}/{kind}"
            iterations = [e for e in entries if e["name"] == full]
            test.assertEqual([e["real_time"] for e in iterations], m[field], full)
            test.assertEqual([e["cpu_time"] for e in iterations], m["cpu_ms"], full)
            test.assertEqual([e["repetition_index"] for e in iterations],
                             list(range(len(m[field]))))
            for e in iterations:
                test.assertEqual((e["run_type"], e["time_unit"], e["iterations"],
                                  e["threads"], e["repetitions"]),
                                 ("iteration", "ms", 1, 1, len(m[field])))
                test.assertAlmostEqual(e["items_per_second"] * e["real_time"] / 1e3 / ops, 1)
            aggregates = {e["aggregate_name"]: e for e in entries
                          if e["run_name"] == full and e["run_type"] == "aggregate"}
            if len(m[field]) > 1:
                test.assertEqual(sorted(aggregates), ["cv", "mean", "median", "stddev"])
                test.assertAlmostEqual(aggregates["median"]["real_time"], median(m[field]))
                test.assertEqual(aggregates["cv"]["aggregate_unit"], "percentage")
                test.assertEqual(aggregates["median"]["aggregate_unit"], "time")
            else:
                test.assertEqual(aggregates, {})
    test.assertEqual({e["run_name"] for e in entries}, expected_names)


def assert_bmf_matches(test, bmf, ran, ops):
    """Bencher: one benchmark per algorithm and N, latency in ns, by the schema's rules."""
    test.assertEqual(sorted(bmf), sorted(n for n, _ in ran))
    for name, m in ran:
        measures = bmf[name]
        for measure in measures.values():
            test.assertTrue(set(measure) <= {"value", "lower_value", "upper_value"})
            test.assertIsInstance(measure["value"], (int, float))
            for bound in ("lower_value", "upper_value"):
                if bound in measure:
                    test.assertIsInstance(measure[bound], (int, float))
            test.assertLessEqual(measure.get("lower_value", measure["value"]),
                                 measure["value"])
            test.assertLessEqual(measure["value"],
                                 measure.get("upper_value", measure["value"]))
        e2e = m["end_to_end_ms"]
        test.assertEqual(measures["latency"], {"value": median(e2e) * 1e6,
                                               "lower_value": min(e2e) * 1e6,
                                               "upper_value": max(e2e) * 1e6})
        test.assertAlmostEqual(measures["throughput"]["value"] / (ops / (median(e2e) / 1e3)),
                               1)
        test.assertEqual("kernel-latency" in measures, bool(m["kernel_ms"]))
        roofline = (m.get("roofline") or {}).get("fraction")
        test.assertEqual(measures.get("roofline-fraction"),
                         {"value": roofline} if roofline is not None else None)


def assert_gab_matches(test, custom, unit, ran, ops, expected_names):
    """github-action-benchmark: {name, unit, value} and the optional range and extra."""
    test.assertEqual({c["name"] for c in custom}, expected_names)
    for c in custom:
        test.assertTrue({"name", "unit", "value"} <= set(c) <=
                        {"name", "unit", "value", "range", "extra"}, c)
        test.assertEqual(c["unit"], unit)
        test.assertRegex(c["range"], r"\A± \d")
        name, kind = c["name"].rsplit("/", 1)
        m = dict(ran)[name]
        samples = m["kernel_ms" if kind == "kernel" else "end_to_end_ms"]
        value = median(samples) if unit == "ms" else \
            median([ops / (s * 1e6) for s in samples])
        test.assertAlmostEqual(c["value"] / value, 1, places=12)
