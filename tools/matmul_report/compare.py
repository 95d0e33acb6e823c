"""Two runs compared, measurement by measurement, as a markdown table."""
import statistics

from .reader import NotARun, busy_machine, key, load, measured, unquiet
from .stats import noise, verdict_of


def compare(base_path, new_path, threshold, strict):
    base, new = load(base_path), load(new_path)
    old = {(key(m), m["n"]): m for m in measured(base)}
    pairs = [(old.get((key(m), m["n"])), m) for m in measured(new)]
    if not any(b is not None for b, _ in pairs) and old and pairs:
        raise NotARun(f"{base_path} and {new_path} have no N in common (N = {base['run']['n']} "
                      f"and N = {new['run']['n']}); compare runs at one N")
    busy = " and ".join(name for name, doc in (("BASE", base), ("NEW", new)) if busy_machine(doc))
    mark = {id(base): "*" if unquiet(base) else "", id(new): "*" if unquiet(new) else ""}
    lines = ["| algorithm | N | samples | base median ms | new median ms | new / base | "
             "base noise | new noise | test | verdict |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    counts = {"slower": [], "inconclusive": []}
    for b, m in pairs:
        if b is None:
            lines.append(f"| {m['label']} | {m['n']} | - | - | - | - | - | - | - | only in NEW |")
            continue
        old.pop((key(m), m["n"]))
        field = "kernel_ms" if m.get("kernel_ms") and b.get("kernel_ms") else "end_to_end_ms"
        xs, ys = b[field], m[field]
        verdict, reason, test, ratio = verdict_of(xs, ys, threshold, busy)
        counts.setdefault(verdict, []).append(m["label"])
        kind = "kernel" if field == "kernel_ms" else "end to end"
        shown = verdict + (f" ({reason})" if reason else "")
        lines.append(f"| {m['label']} | {m['n']} | {len(xs)} / {len(ys)} {kind} | "
                     f"{statistics.median(xs):.3f} | {statistics.median(ys):.3f} | "
                     f"{ratio:.3f} | {noise(xs):.1f} %{mark[id(base)]} | "
                     f"{noise(ys):.1f} %{mark[id(new)]} | {test} | {shown} |")
    for b in old.values():
        lines.append(f"| {b['label']} | {b['n']} | - | - | - | - | - | - | - | only in BASE |")
    print("\n".join(lines))
    if mark[id(base)] or mark[id(new)]:
        print("\n* that run warned of a busy machine or noisy figures")
    slower, unsure = counts["slower"], counts["inconclusive"]
    print(f"\nthreshold {threshold:g} %; {len(slower)} slower"
          + (": " + ", ".join(slower) if slower else "")
          + f"; {len(unsure)} inconclusive" + (": " + ", ".join(unsure) if unsure else ""))
    if slower:
        return 1
    return 3 if strict and unsure else 0
