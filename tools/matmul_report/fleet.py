"""The fleet tables: each run's rates against its fleet's median, or against baselines; and,
for a fleet run by a scheduler, each of its tasks with the state it ended in."""
import os
import statistics

from .reader import bars_of, device_of, key, label_of, labels_of, short, shown_rate


def baseline_rates(baselines):
    """The baselines' rates by N, device, backend and algorithm."""
    reference = {}
    for doc in baselines:
        r = doc["run"]
        for m in bars_of(doc):
            reference.setdefault((r["n"], r["device"], r["backend"], key(m)), []).append(
                shown_rate(doc, m))
    return reference


def algorithms_of(runs):
    """Every algorithm some run measured, in the order first met, with its short label."""
    algorithms = []
    for doc in runs:
        for m in bars_of(doc):
            if key(m) not in [k for k, _ in algorithms]:
                algorithms.append((key(m), short(label_of(m))))
    return algorithms


def run_name(doc):
    name = f"{doc['run'].get('host_name') or '?'} / {device_of(doc).split(' (')[0]}"
    return name + (f" [{labels_of(doc)}]" if labels_of(doc) else "")


def state_of(ratio, allowance):
    return ("slow" if ratio < 1 - allowance / 100 else "faster" if ratio > 1 + allowance / 100
            else "within")


def spread_of(rate):
    """A measurement's own spread: its fastest sample's rate over its slowest's."""
    median, slowest, fastest = rate
    return fastest / slowest if slowest and slowest > 0 else 1.0


def allowance_of(band, own, fleet):
    """The move a node must make to be named, in percent, as compare's allowance for a busy run:
    the band, or the node's own spread for that kernel, or the fleet's (the median of its runs'
    own spreads), whichever is widest; and what to say of it."""
    allowance = max(band, 100 * (own - 1), 100 * (fleet - 1))
    return allowance, (f"its own spread {own:.2f}x, the fleet's {fleet:.2f}x, band {band:g} %: "
                       f"allowance {allowance:.3g} %")


def run_row(j, runs, rates, algorithms, group, band, reference, said):
    """Run j's row: per algorithm its rate over the reference's median (the baselines' where
    given, else the fleet's), with its state, judged past the allowance; its slow and faster
    cells said into said with their figures."""
    n, device, backend = group
    name = run_name(runs[j])
    cells, worst = [], 1.0
    for k, label in algorithms:
        base = reference.get((n, device, backend, k)) if reference is not None else \
            [rates[(i, k)] for i in range(len(runs)) if (i, k) in rates]
        if (j, k) not in rates or not base:
            cells.append(None)
            continue
        ratio = rates[(j, k)][0] / statistics.median(r[0] for r in base)
        allowance, why = allowance_of(band, spread_of(rates[(j, k)]),
                                      statistics.median(spread_of(r) for r in base))
        state = state_of(ratio, allowance)
        cells.append((ratio, state))
        worst = min(worst, ratio) if state == "slow" else worst
        if state != "within":
            said[state].append(f"{name} at N = {n}: {label} runs at {ratio:.2f}x the "
                               f"{'baseline' if reference is not None else 'fleet median'} "
                               f"({why})")
    return worst, name, cells


def fleet(docs, band, baselines):
    """Per N and device model, one row per run (its host, device and labels): each algorithm's
    rate over the fleet's median rate (or over the baselines' where given), the worst run first.
    A cell below the band is slow and flagged (a failure); one above it is faster, named but no
    failure. Returns (sections as (title, headers, rows of (worst, name, cells of (ratio,
    "slow", "faster" or "within")))), flagged lines, faster lines)."""
    groups = {}
    for doc in docs:
        r = doc["run"]
        groups.setdefault((r["n"], r["device"], r["backend"]), []).append(doc)
    reference = baseline_rates(baselines) if baselines else None
    out, said = [], {"slow": [], "faster": []}
    for group, runs in sorted(groups.items()):
        if len(runs) < 2 and not baselines:
            continue
        algorithms = algorithms_of(runs)
        rates = {(j, key(m)): shown_rate(doc, m)
                 for j, doc in enumerate(runs) for m in bars_of(doc)}
        rows = [run_row(j, runs, rates, algorithms, group, band, reference, said)
                for j in range(len(runs))]
        rows.sort(key=lambda row: row[0])
        n, device, backend = group
        out.append((f"Fleet at N = {n}: {device} ({backend}), band {band:g} %",
                    ["run"] + [label for _, label in algorithms], rows))
    return out, said["slow"], said["faster"]


def tasks_table(tasks, docs_by_file):
    """The scheduler's tasks (bench/slurm's tasks.json): one row per task, with its node, the
    host and device of its run, its state, exit code and the last line of its messages. A task
    that did not complete, or that left no run, is flagged and stands first. Returns (headers,
    rows as (flagged, cells), flagged lines)."""
    rows, flagged = [], []
    for t in tasks:
        doc = docs_by_file.get(t.get("run"))
        host = doc["run"].get("host_name") if doc else None
        device = device_of(doc).split(" (")[0] if doc else None
        state = t["state"]
        if state == "failed" and t.get("exit_code") is not None:
            state += f", exit code {t['exit_code']}"
        if t.get("signal"):
            state += f", signal {t['signal']}"
        bad = t["state"] != "completed" or doc is None
        if t["state"] == "completed" and doc is None:
            state += ", but it left no run"
        step = f"{t['job']}.{t['step']}" if t.get("step") is not None else f"{t['job']}"
        cells = [t["node"], step, host or "-", device or "-", state, t.get("message") or "-",
                 t.get("run") or "-"]
        rows.append((bad, cells))
        if bad:
            flagged.append(f"task {step} on {t['node']}: {state}"
                           + (f": {t['message']}" if t.get("message") else ""))
    rows.sort(key=lambda row: not row[0])
    headers = ["node", "job.step", "host", "device", "state", "its last message", "run"]
    return headers, rows, flagged


def docs_by_basename(paths, docs):
    return {os.path.basename(p): d for p, d in zip(paths, docs)}
