"""The fleet table: each run's rates against its fleet's median, or against baselines."""
import statistics

from .reader import bars_of, device_of, key, labels_of, short, shown_rate


def fleet(docs, band, baselines):
    """Per N and device model, one row per run (its host, device and labels): each algorithm's
    rate over the fleet's median rate (or over the baselines' where given), flagged beyond the
    band, the worst run first. Returns (sections as (title, headers, rows, flagged cells),
    flagged lines)."""
    groups = {}
    for doc in docs:
        r = doc["run"]
        groups.setdefault((r["n"], r["device"], r["backend"]), []).append(doc)
    reference = {}
    for doc in baselines:
        r = doc["run"]
        for m in bars_of(doc):
            reference.setdefault((r["n"], r["device"], r["backend"], key(m)), []).append(
                shown_rate(doc, m)[0])
    out, flagged = [], []
    for (n, device, backend), runs in sorted(groups.items()):
        if len(runs) < 2 and not baselines:
            continue
        algorithms = []
        for doc in runs:
            for m in bars_of(doc):
                if key(m) not in [k for k, _ in algorithms]:
                    algorithms.append((key(m), short(m["label"])))
        rates = {}
        for j, doc in enumerate(runs):
            for m in bars_of(doc):
                rates[(j, key(m))] = shown_rate(doc, m)[0]
        rows = []
        for j, doc in enumerate(runs):
            name = f"{doc['run'].get('host_name') or '?'} / {device_of(doc).split(' (')[0]}"
            if labels_of(doc):
                name += f" [{labels_of(doc)}]"
            cells, worst = [], 1.0
            for k, label in algorithms:
                if (j, k) not in rates:
                    cells.append(None)
                    continue
                base = reference.get((n, device, backend, k)) if baselines else \
                    [rates[(i, k)] for i in range(len(runs)) if (i, k) in rates]
                if not base:
                    cells.append(None)
                    continue
                ratio = rates[(j, k)] / statistics.median(base)
                off = abs(ratio - 1) > band / 100
                cells.append((ratio, off))
                worst = min(worst, ratio) if off else worst
                if off:
                    flagged.append(f"{name} at N = {n}: {label} runs at {ratio:.2f}x the "
                                   f"{'baseline' if baselines else 'fleet median'}")
            rows.append((worst, name, cells))
        rows.sort(key=lambda row: row[0])
        out.append((f"Fleet at N = {n}: {device} ({backend}), band {band:g} %",
                    ["run"] + [label for _, label in algorithms], rows))
    return out, flagged
