"""Two runs compared, measurement by measurement, as a markdown table; the table and its exit
status are A/B's too (tools/ab)."""
import statistics

from .reader import NotARun, busy_machine, cache_of, key, label_of, load, measured, unquiet
from .stats import BUSY_ALLOWANCE, busy_runs, common_drift, cv_percent, verdict_of

# The ratio column says which ratio it is: of the two medians (compare), or the median of the
# rounds' paired ratios (A/B), which can differ from the ratio of the medians beside it.
RATIO_OF_MEDIANS = "new / base (of the medians)"
MEDIAN_OF_PAIRS = "new / base (median of the rounds)"


def header(ratio):
    return [f"| algorithm | N | samples | base median ms | new median ms | {ratio} | "
            "base CV | new CV | test | verdict |",
            "|---|---|---|---|---|---|---|---|---|---|"]


def print_comparison(rows, threshold, strict, note="", ratio=RATIO_OF_MEDIANS):
    """Prints the table of the rows (each a measurement's verdict, or one found on one side
    only), the note and the count of each verdict; gives the exit status: 1 when one got slower,
    3 under strict when one is inconclusive, else 0."""
    lines = header(ratio)
    counts = {"slower": [], "inconclusive": []}
    for r in rows:
        if "only" in r:
            lines.append(f"| {r['label']} | {r['n']} | - | - | - | - | - | - | - | "
                         f"only in {r['only']} |")
            continue
        counts.setdefault(r["verdict"], []).append(r["label"])
        shown = r["verdict"] + (f" ({r['reason']})" if r["reason"] else "")
        lines.append(f"| {r['label']} | {r['n']} | {r['samples']} | "
                     f"{statistics.median(r['xs']):.3f} | {statistics.median(r['ys']):.3f} | "
                     f"{r['ratio']:.3f} | {r['base_cv']} | {r['new_cv']} | {r['test']} | "
                     f"{shown} |")
    print("\n".join(lines))
    if note:
        print("\n" + note)
    slower, unsure = counts["slower"], counts["inconclusive"]
    print(f"\nthreshold {threshold:g} %; {len(slower)} slower"
          + (": " + ", ".join(slower) if slower else "")
          + f"; {len(unsure)} inconclusive" + (": " + ", ".join(unsure) if unsure else ""))
    if slower:
        return 1
    return 3 if strict and unsure else 0


def refuse_other_caches(base, new, base_path, new_path):
    """An algorithm both runs measured at one N, but hot in one and cold in the other, has
    nothing to compare: a flushed cache is another measurement, never a change in the code."""
    def caches(doc):
        out = {}
        for m in measured(doc):
            out.setdefault((m["algorithm"], m["n"]), {})[cache_of(m)] = m
        return out
    old = caches(base)
    for at, mine in caches(new).items():
        theirs = old.get(at)
        if theirs and not set(theirs) & set(mine):
            m = next(iter(mine.values()))
            label = m["label"]
            raise NotARun(f"{label} at N = {m['n']} was measured {'/'.join(theirs)} in "
                          f"{base_path} and {'/'.join(mine)} in {new_path}; compare cold with "
                          "cold and hot with hot (--cold, --cache=both)")


def samples_of(b, m):
    """The kind of time two measurements are compared by (kernel-only where both have it) and
    each one's samples of it."""
    field = "kernel_ms" if m.get("kernel_ms") and b.get("kernel_ms") else "end_to_end_ms"
    return field, b[field], m[field]


def row_of(b, m, threshold, busy, drift, mark):
    """A kernel's row of the comparison: its samples on each side and the verdict."""
    field, xs, ys = samples_of(b, m)
    verdict, reason, test, ratio = verdict_of(xs, ys, threshold, busy, drift)
    kind = "kernel" if field == "kernel_ms" else "end to end"
    return {"label": label_of(m), "n": m["n"], "xs": xs, "ys": ys, "ratio": ratio,
            "samples": f"{len(xs)} / {len(ys)} {kind}",
            "base_cv": f"{cv_percent(xs):.1f} %{mark[0]}",
            "new_cv": f"{cv_percent(ys):.1f} %{mark[1]}", "test": test,
            "verdict": verdict, "reason": reason}


def notes_of(mark, busy, drift, kernels):
    """The lines under the table: the busy or noisy runs, the busy allowance, the drift."""
    notes = []
    if mark[0] or mark[1]:
        notes.append("* that run warned of a busy machine or noisy figures")
    if busy:
        notes.append(f"{busy_runs(busy)}: a change must exceed {BUSY_ALLOWANCE:g} % as well as "
                     "the threshold")
    if drift:
        notes.append(f"the runs moved together by {drift:.3f}x (the median of {kernels} "
                     "kernels): machine drift between the runs, and each kernel is judged "
                     "against it")
    return "\n".join(notes)


def compare(base_path, new_path, threshold, strict):
    base, new = load(base_path), load(new_path)
    old = {(key(m), m["n"]): m for m in measured(base)}
    pairs = [(old.get((key(m), m["n"])), m) for m in measured(new)]
    refuse_other_caches(base, new, base_path, new_path)
    if not any(b is not None for b, _ in pairs) and old and pairs:
        raise NotARun(f"{base_path} and {new_path} have no N in common (N = {base['run']['n']} "
                      f"and N = {new['run']['n']}); compare runs at one N")
    busy = " and ".join(name for name, doc in (("BASE", base), ("NEW", new)) if busy_machine(doc))
    mark = ("*" if unquiet(base) else "", "*" if unquiet(new) else "")
    # When most kernels moved together, the machine moved: each is judged against that drift.
    ratios = [statistics.median(s[2]) / statistics.median(s[1])
              for s in (samples_of(b, m) for b, m in pairs if b is not None)]
    drift = common_drift(ratios, threshold, BUSY_ALLOWANCE if busy else threshold)
    rows = []
    for b, m in pairs:
        if b is None:
            rows.append({"label": label_of(m), "n": m["n"], "only": "NEW"})
            continue
        old.pop((key(m), m["n"]))
        rows.append(row_of(b, m, threshold, busy, drift, mark))
    rows += [{"label": label_of(b), "n": b["n"], "only": "BASE"} for b in old.values()]
    return print_comparison(rows, threshold, strict, notes_of(mark, busy, drift, len(ratios)))
