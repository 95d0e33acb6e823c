"""Reading matmul-bench's JSON: the schema check, and what a run's document says of itself."""
import json
import os
import statistics
import sys

from . import schema


SCHEMA_VERSIONS = {2}


class NotARun(Exception):
    pass


class RunDocument(dict):
    """A run's JSON document as it was loaded, unchanged, and the file it came from (.path)."""
    def __init__(self, doc, path):
        super().__init__(doc)
        self.path = path

def export_of(doc):
    """Which of the program's other exports a JSON document is, in words; None for none."""
    if isinstance(doc, dict) and isinstance(doc.get("benchmarks"), list) and "context" in doc:
        return "Google Benchmark export (--gbench)"
    if isinstance(doc, list) and doc and all(isinstance(e, dict) and {"name", "unit", "value"}
                                             <= set(e) for e in doc):
        return "github-action-benchmark export (--gab-ms or --gab-gops)"
    if isinstance(doc, dict) and doc and all(isinstance(v, dict) and all(
            isinstance(m, dict) and "value" in m for m in v.values()) for v in doc.values()):
        return "Bencher Metric Format export (--bmf)"
    return None


def load(path):
    try:
        with open(path) as f:
            text = f.read()
    except OSError as e:
        raise NotARun(f"{path}: {e.strerror}")
    except UnicodeDecodeError as e:
        raise NotARun(f"{path} is not matmul-bench JSON: {e}")
    if not text.strip():
        raise NotARun(f"{path} is empty, not matmul-bench JSON (did the run that wrote it fail?)")
    try:
        doc = json.loads(text, parse_constant=no_constant)
    except (json.JSONDecodeError, UnicodeDecodeError) as e:
        raise NotARun(f"{path} is not matmul-bench JSON: {e}")
    except ValueError as e:
        raise NotARun(f"{path} is not matmul-bench JSON: {e}")
    except RecursionError:
        raise NotARun(f"{path} is not matmul-bench JSON: it nests too deep")
    run = doc.get("run") if isinstance(doc, dict) else None
    if not isinstance(run, dict) or run.get("program") != "matmul-bench" \
            or not isinstance(doc.get("measurements"), list):
        export = export_of(doc)
        if export:
            raise NotARun(f"{path} is the program's {export}; give the file of its --json")
        raise NotARun(f"{path} is not matmul-bench JSON (no run of program matmul-bench)")
    version = run.get("schema_version")
    if not isinstance(version, int) or version not in SCHEMA_VERSIONS:
        raise NotARun(f"{path} has schema version {version}; this report reads version "
                      + ", ".join(str(v) for v in sorted(SCHEMA_VERSIONS)))
    try:
        schema.validate(doc)
    except schema.Mismatch as e:
        raise NotARun(f"{path}: {e}")
    for m in doc["measurements"]:
        check_figures(path, m)
    return RunDocument(doc, path)


def no_constant(word):
    """JSON has no NaN or infinity, and the program writes neither: Python's reader would take
    them."""
    raise ValueError(f"{word} is no JSON number")


def check_figures(path, m):
    """A measurement whose median or rate lies outside its own samples (an edited or corrupt
    file) is refused in one line naming the file, the measurement and the field."""
    if not isinstance(m, dict) or m.get("skipped") or m.get("failed"):
        return
    for kind, rate in (("end_to_end_ms", "gops_end_to_end"), ("kernel_ms", "gops_kernel")):
        samples = m.get(kind)
        if not isinstance(samples, list) or not samples:
            continue
        median = m.get(f"{kind}_median")
        lo, hi = min(samples), max(samples)
        if isinstance(median, (int, float)) and not lo * (1 - 1e-6) <= median <= hi * (1 + 1e-6):
            raise NotARun(f"{path}: {m.get('label')}: {kind}_median {median:g} lies outside its "
                          f"samples ({lo:g} to {hi:g}); the file was edited or is corrupt")
        slowest, fastest = m.get(f"{rate}_min"), m.get(f"{rate}_max")
        value = m.get(rate)
        if all(isinstance(v, (int, float)) for v in (slowest, fastest, value)) and \
                not slowest * (1 - 1e-6) <= value <= fastest * (1 + 1e-6):
            raise NotARun(f"{path}: {m.get('label')}: {rate} {value:g} lies outside its samples' "
                          f"rates ({slowest:g} to {fastest:g}); the file was edited or is "
                          "corrupt")


def label_of(m):
    """A measurement's label as the program shows it beside others: a cold one (--cold,
    --cache=both) is "... [cold]", so that every chart, table and warning keeps it apart from its
    hot twin."""
    return f"{m['label']} [cold]" if m.get("cache") == "cold" else m["label"]


def noisy_spread(doc):
    """The spread (slowest sample over the fastest) beyond which the run judged a measurement
    noisy, as its run object gives it; None for a file written before it carried its
    thresholds, whose own warnings then say which measurements were noisy."""
    return (doc["run"].get("thresholds") or {}).get("noisy_spread")

def key(m):
    """A measurement's identity across runs: its algorithm's number, or "cpu" for the host
    product; "33/cold" for one taken with the cache flushed, another measurement than its hot
    one."""
    who = m["algorithm"] if m["algorithm"] is not None else "cpu"
    return f"{who}/cold" if cache_of(m) == "cold" else who

def cache_of(m):
    """How a measurement's samples found the device's cache: "cold" (--cold) or "hot"."""
    return m.get("cache") or "hot"


def cold_beside_hot(doc):
    """A run's GPU measurements taken both hot and cold, as (hot, cold, field) in the run's
    order: the field is "kernel" where both took kernel-only times, else "end_to_end"."""
    hot = {m["algorithm"]: m for m in measured(doc) if m["algorithm"] is not None
           and m.get("cache") == "hot"}
    out = []
    for m in measured(doc):
        h = hot.get(m["algorithm"]) if m.get("cache") == "cold" else None
        if h is not None:
            out.append((h, m, "kernel" if h.get("kernel_ms") and m.get("kernel_ms")
                        else "end_to_end"))
    return out


def best_points(doc):
    """Of a run's measured points (--explore), the fastest of each scheme (and cache), by the
    rate a chart shows."""
    best = {}
    for m in measured(doc):
        if m.get("set") == "point":
            at = (m["point"]["scheme"], cache_of(m))
            if at not in best or shown_rate(doc, m)[0] > shown_rate(doc, best[at])[0]:
                best[at] = m
    return list(best.values())


def bars_of(doc):
    """What a run's charts and tables set side by side: its measurements, but of an explored
    space only each scheme's best point, which stands beside the seven (the map shows the
    rest)."""
    best = [id(m) for m in best_points(doc)]
    return [m for m in measured(doc) if m.get("set") != "point" or id(m) in best]


def measured(doc):
    return [m for m in doc["measurements"] if not m.get("skipped") and not m.get("failed")]

def rate_of(doc, m, kind):
    """A measurement's GOP/s of one kind of time ("kernel" or "end_to_end"): the document's own
    rates of the median, of the slowest and of the fastest sample; None where that time was not
    taken. A file written before it carried the samples' rates gets them from its times."""
    samples = m.get(f"{kind}_ms")
    if not samples:
        return None
    own = [m.get(f"gops_{kind}{end}") for end in ("", "_min", "_max")]
    if all(isinstance(v, (int, float)) for v in own):
        return tuple(own)
    ops = 2.0 * doc["run"]["n"] ** 3
    return (ops / (statistics.median(samples) * 1e6), ops / (max(samples) * 1e6),
            ops / (min(samples) * 1e6))


def shown_rate(doc, m):
    """The GOP/s a chart shows for a measurement: kernel-only where measured, else end to end."""
    return rate_of(doc, m, "kernel") or rate_of(doc, m, "end_to_end")


def prefixless(line):
    return line.replace("matmul-bench: warning: ", "").replace("matmul-bench: ", "")

def device_of(doc):
    """A device as the report groups runs: its model, its UUID where it reports one, and the host
    it is in, so that two nodes with the same GPU model stay apart."""
    r = doc["run"]
    uuid = f" {r['device_uuid'][:8]}" if r.get("device_uuid") else ""
    return f"{r['device']}{uuid} ({r['backend']}) on {r.get('host_name') or 'an unnamed host'}"

def clock_of(doc):
    """The median clock a run's samples ran at, where it was measured."""
    clocks = [c for m in measured(doc) for c in (m.get("sample_clock_mhz") or [])
              if c is not None]
    return f"{statistics.median(clocks):.0f}" if clocks else "-"

def labels_of(doc):
    return " ".join(f"{k}={v}" for k, v in (doc["run"].get("labels") or {}).items())

def short(label):
    """A page label without its parenthesis, for axes: "algoritam 11", "algoritam 11 [cold]"."""
    cold = " [cold]" if label.endswith(" [cold]") else ""
    return label.split(" (")[0].replace("algoritam ", "alg ") + cold

def warned_of(doc, m):
    """Whether one of the run's own warnings is about measurement m."""
    return any(prefixless(w).startswith(f"{label_of(m)}:")
               for w in doc["run"].get("warnings") or [])


def spreads(doc, m):
    """A measurement's times whose spread (slowest over fastest) exceeds the run's noisy
    spread, as "end_to_end_ms spread 1.22x"."""
    limit = noisy_spread(doc)
    out = []
    for field in ("end_to_end_ms", "kernel_ms"):
        s = m.get(field) or []
        if limit and len(s) > 1 and min(s) > 0 and max(s) / min(s) > limit:
            out.append(f"{field} spread {max(s) / min(s):.2f}x")
    return out


def noisy_measurements(doc):
    """The measurements the run warned of as noisy, or whose spread exceeds its noisy spread."""
    return [m for m in measured(doc) if warned_of(doc, m) or spreads(doc, m)]


def warnings(doc):
    """The run's own warnings, each once, then a line for each measurement the run did not warn
    of whose spread exceeds its noisy spread."""
    found = list(dict.fromkeys(doc["run"].get("warnings") or []))
    for m in measured(doc):
        if not warned_of(doc, m) and spreads(doc, m):
            found.append(f"{label_of(m)}: {', '.join(spreads(doc, m))}")
    return found

def unquiet(doc):
    """Whether a run's own warnings say its figures may not hold: a busy machine, noisy
    measurements."""
    return any("busy" in w or "noisy" in w for w in doc["run"].get("warnings") or [])

def busy_machine(doc):
    """Whether the run warned that other work kept the machine busy as it started."""
    return any("machine is busy" in w for w in doc["run"].get("warnings") or [])


def load_tasks(path):
    """A fleet's task list (bench/slurm's tasks.json): each task's node, state and run."""
    try:
        with open(path) as f:
            doc = json.load(f)
    except OSError as e:
        raise NotARun(f"{path}: {e.strerror}")
    except (json.JSONDecodeError, UnicodeDecodeError) as e:
        raise NotARun(f"{path} is not a fleet's task list: {e}")
    tasks = doc.get("tasks") if isinstance(doc, dict) else None
    if not isinstance(tasks, list) or not all(isinstance(t, dict) and "node" in t and "state" in t
                                              for t in tasks):
        raise NotARun(f"{path} is not a fleet's task list (bench/slurm's tasks.json)")
    return tasks


def distinct(paths):
    """The paths in order, each file once: a file named twice (by any path) is one run."""
    seen, kept = set(), []
    for p in paths:
        real = os.path.realpath(p)
        if real in seen:
            print(f"tools/report: warning: {p} is named twice; it counts once", file=sys.stderr)
            continue
        seen.add(real)
        kept.append(p)
    return kept

def is_report_folder(directory):
    """Whether a folder is empty or holds a report this tool wrote (its index.html says so)."""
    names = os.listdir(directory)
    if not names:
        return True
    try:
        with open(os.path.join(directory, "index.html")) as f:
            return "<title>matmul-bench report</title>" in f.read(4096)
    except OSError:
        return False


def output_folder(directory, default=False):
    """Makes the report's folder, or says in one line why it cannot be. The default folder
    (report/, where no -o was given) must be empty, new or a report's."""
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise NotARun(f"-o {directory}: it exists and is not a folder")
    if default and os.path.isdir(directory) and not is_report_folder(directory):
        raise NotARun(f"{directory}/ holds files that are not a report; give -o DIR for the "
                      "report's folder")
    try:
        os.makedirs(directory, exist_ok=True)
    except OSError as e:
        raise NotARun(f"-o {directory}: {e.strerror}")
    if not os.access(directory, os.W_OK):
        raise NotARun(f"-o {directory}: the folder cannot be written")


def run_name(doc):
    """A run as a reader tells it from another: its file, date and labels (the device names
    the host)."""
    r = doc["run"]
    facts = [r.get("date"), labels_of(doc)]
    return f"{os.path.basename(doc.path)} ({', '.join(f for f in facts if f)})"


def headline(doc):
    """The run in one sentence: the fastest GPU algorithm, its rate and standing, the slowest."""
    gpu = [m for m in bars_of(doc) if m["algorithm"] is not None]
    if not gpu:
        return None, None, None
    rated = sorted(gpu, key=lambda m: shown_rate(doc, m)[0], reverse=True)
    best, worst = rated[0], rated[-1]
    value = shown_rate(doc, best)[0]
    kind = "kernel-only" if best.get("kernel_ms") else "end to end"
    if best.get("cache") == "cold":
        kind += ", cold cache"
    text = (f"{run_name(doc)}: fastest on {device_of(doc)} at N = {doc['run']['n']}: "
            f"{label_of(best)}, {value:.4g} GOP/s {kind}")
    roofline = best.get("roofline") or {}
    if roofline.get("integer_peak_fraction") is not None:
        bound = (f"its {roofline['binding']} roof" if roofline.get("ops_per_byte") is not None
                 else "its roofline")
        text += (f" ({100 * roofline['integer_peak_fraction']:.0f} % of the integer peak, "
                 f"{100 * roofline['fraction']:.0f} % of {bound})")
    if worst is not best:
        text += (f"; the slowest, {label_of(worst)}, runs at "
                 f"{shown_rate(doc, worst)[0] / value:.2f}x the rate of {label_of(best)}")
    return text + ".", best, value


def badges(doc):
    """The run's warnings in a few words: noisy measurements, a busy machine."""
    found = warnings(doc)
    noisy = noisy_measurements(doc)
    out = []
    if noisy:
        out.append(f"{len(noisy)} of {len(measured(doc))} noisy")
    if any("machine is busy" in w for w in found):
        out.append("machine busy at start")
    if any("ceiling" in w for w in found):
        out.append("noisy ceilings")
    return out
