"""The report's charts: per run, per device against N, per N across devices, and the roofline.
A mixin of the page's Report, which saves each chart and keeps its section."""
import html
import os
import statistics

from .reader import device_of, headline, measured, rate_of, short, shown_rate
from .tables import table


HOST_COLOUR = "#7f7f7f"  # the host product, in every chart

# For files written before the JSON carried each algorithm's colour.
FALLBACK = ["#d03030", "#30a030", "#2080d0", "#d0b020", "#a040b0", "#209090", "#606060"]

def colour_of(m):
    """An algorithm's colour: its registry row's, as the program's page shows it."""
    if m["algorithm"] is None:
        return HOST_COLOUR
    return m.get("colour") or FALLBACK[m.get("slot", 0) % len(FALLBACK)]

def drawn(colours, labels, faces):
    """Keeps the colour each algorithm was drawn in, as read back from what was drawn; an
    algorithm drawn in two colours in one chart keeps a list of them."""
    from matplotlib.colors import to_hex
    for label, face in zip(labels, faces):
        hex_ = to_hex(face, keep_alpha=False)
        if colours.setdefault(label, hex_) != hex_:
            colours[label] = sorted({*([colours[label]] if isinstance(colours[label], str)
                                       else colours[label]), hex_})


class Charts:
    def run_chart(self, i, doc):
        n = doc["run"]["n"]
        ms = measured(doc)
        rows = [(m["label"], rate_of(doc, m, "kernel"), rate_of(doc, m, "end_to_end")) for m in ms]
        if not rows:
            return
        # The bars sorted by speed, fastest first, the kernel ladder's after the seven; the
        # table keeps the run's order.
        order = sorted(range(len(ms)), key=lambda k: (ms[k].get("set") == "ladder",
                                                      -shown_rate(doc, ms[k])[0]))
        # Wider for many bars, so that the figures above neighbouring bars stay apart.
        fig, ax = self.plt.subplots(figsize=(max(8, 0.8 * len(order)), 3.8))
        width = 0.4
        points = 0
        colours = {}
        for offset, which, style in [(-width / 2, 1, dict(alpha=1.0)),
                                     (width / 2, 2, dict(alpha=0.45, hatch="//"))]:
            xs, ys, lo, hi, cs, labels = [], [], [], [], [], []
            for x, k in enumerate(order):
                if rows[k][which] is None:
                    continue
                median, low, high = rows[k][which]
                xs.append(x + offset)
                ys.append(median)
                lo.append(median - low)
                hi.append(high - median)
                cs.append(colour_of(ms[k]))
                labels.append(ms[k]["label"])
            if xs:
                bars = ax.bar(xs, ys, width, yerr=[lo, hi], capsize=3, color=cs,
                              edgecolor="black", linewidth=0.4, **style)
                ax.bar_label(bars, fmt="%.3g", fontsize=7, padding=2)
                drawn(colours, labels, [b.get_facecolor() for b in bars])
                points += len(xs)
        c = doc["run"].get("ceilings")
        if c:
            ax.axhline(c["integer_gops"], color="black", ls=":", lw=1)
            ax.text(len(order) - 0.5, c["integer_gops"], f"integer peak {c['integer_gops']:.3g}"
                    " GOP/s", ha="right", va="bottom", fontsize=8)
        ax.set_xticks(range(len(order)), [short(rows[k][0]) for k in order], fontsize=8)
        ax.set_xlabel("algorithm, fastest first")
        ax.set_ylabel("GOP/s")
        ax.margins(y=0.15)
        ax.set_title(f"{device_of(doc)}, N = {n}", fontsize=9)
        from matplotlib.patches import Patch
        ax.legend(handles=[Patch(facecolor="white", edgecolor="black", label="kernel only"),
                           Patch(facecolor="white", edgecolor="black", hatch="//",
                                 label="end to end")],
                  fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1), borderaxespad=0)
        data = table(["algorithm", "kernel GOP/s", "min", "max", "end-to-end GOP/s", "min", "max"],
                     [(r[0], *(r[1] or (None,) * 3), *(r[2] or (None,) * 3)) for r in rows],
                     f"run-{i}.png")
        text, best, value = headline(doc)
        before = (f'<p class="headline" data-run="{i}" data-fastest="{html.escape(best["label"])}"'
                  f' data-gops="{value!r}">{html.escape(text)}</p>\n' if text else "")
        self.save(fig, f"run-{i}.png", f"Run {i}: {os.path.basename(doc['path'])}", data, points,
                  colours, before, [rows[k][0] for k in order])

    def scaling_charts(self, docs):
        by_device = {}
        for doc in docs:
            by_device.setdefault(device_of(doc), []).append(doc)
        for g, (device, runs) in enumerate(sorted(by_device.items()), 1):
            sizes = sorted({d["run"]["n"] for d in runs})
            if len(sizes) < 2:
                continue
            series = {}  # label -> {n: [GOP/s of each run]}
            colours = {}
            for doc in runs:
                n = doc["run"]["n"]
                for m in measured(doc):
                    r = shown_rate(doc, m)
                    series.setdefault(m["label"], {}).setdefault(n, []).append(r[0])
                    colours[m["label"]] = colour_of(m)
            fig, ax = self.plt.subplots(figsize=(8, 3.8))
            points = 0
            drawn_colours = {}
            for label, at in series.items():
                ns = sorted(at)
                (line,) = ax.plot(ns, [statistics.median(at[n]) for n in ns], marker="o",
                                  label=short(label), color=colours[label])
                drawn(drawn_colours, [label], [line.get_color()])
                points += len(ns)
            ax.set_xlabel("N")
            ax.set_ylabel("GOP/s (kernel only where measured)")
            ax.set_xticks(sizes, [str(n) for n in sizes])
            ax.set_title(device, fontsize=9)
            ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1), borderaxespad=0)
            data = table(["algorithm", *[f"N = {n}" for n in sizes]],
                         [(label, *[statistics.median(at[n]) if n in at else None for n in sizes])
                          for label, at in series.items()], f"scaling-{g}.png")
            self.save(fig, f"scaling-{g}.png", f"GOP/s against N on {device}", data, points,
                      drawn_colours)

    def device_charts(self, docs):
        by_n = {}
        for doc in docs:
            by_n.setdefault(doc["run"]["n"], []).append(doc)
        for n, runs in sorted(by_n.items()):
            devices = sorted({device_of(d) for d in runs})
            if len(devices) < 2:
                continue
            labels = []
            values = {}  # (device, label) -> [GOP/s]
            colours = {}
            for doc in runs:
                for m in measured(doc):
                    if m["label"] not in labels:
                        labels.append(m["label"])
                    colours[m["label"]] = colour_of(m)
                    r = shown_rate(doc, m)
                    values.setdefault((device_of(doc), m["label"]), []).append(r[0])
            fig, ax = self.plt.subplots(figsize=(8, 3.8))
            width = 0.8 / len(devices)
            points = 0
            drawn_colours = {}
            from matplotlib.patches import Patch
            hatches = ["", "//", "..", "xx", "\\\\", "++"]
            legend = []
            for j, device in enumerate(devices):
                present = [label for label in labels if (device, label) in values]
                xs = [labels.index(label) + (j - (len(devices) - 1) / 2) * width
                      for label in present]
                ys = [statistics.median(values[(device, label)]) for label in present]
                hatch = hatches[j % len(hatches)]
                bars = ax.bar(xs, ys, width, color=[colours[label] for label in present],
                              hatch=hatch, edgecolor="black", linewidth=0.4)
                drawn(drawn_colours, present, [b.get_facecolor() for b in bars])
                legend.append(Patch(facecolor="white", edgecolor="black", hatch=hatch,
                                    label=device))
                points += len(xs)
            ax.set_xticks(range(len(labels)), [short(label) for label in labels], fontsize=8)
            ax.set_xlabel("algorithm")
            ax.set_ylabel("GOP/s (kernel only where measured)")
            ax.set_title(f"N = {n}", fontsize=9)
            ax.legend(handles=legend, fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1),
                      borderaxespad=0)
            data = table(["algorithm", *devices],
                         [(label, *[statistics.median(values[(d, label)])
                                    if (d, label) in values else None for d in devices])
                          for label in labels], f"devices-{n}.png")
            self.save(fig, f"devices-{n}.png", f"Devices side by side at N = {n}", data, points,
                      drawn_colours)

    def roofline_chart(self, i, doc):
        c = doc["run"].get("ceilings")
        rows = [m for m in measured(doc) if m.get("model") and m.get("gops_kernel")]
        if not c or not rows:
            return
        from matplotlib.lines import Line2D
        from matplotlib.ticker import FuncFormatter, LogLocator
        fig, axes = self.plt.subplots(1, 2, figsize=(10, 4.2))
        points = 0
        colours = {m["label"]: colour_of(m) for m in rows}
        drawn_colours = {}
        plain = FuncFormatter(lambda v, _: f"{v:g}")
        for ax, memory, bandwidth, field in [
                (axes[0], "global", c["global_gbps"], "global_ops_per_byte"),
                (axes[1], "shared", c["shared_gbps"], "shared_ops_per_byte")]:
            shown = [m for m in rows if m["model"][field] > 0]
            if not shown:
                ax.set_visible(False)
                continue
            xs = [m["model"][field] for m in shown]
            ys = [m["gops_kernel"] for m in shown]
            low, high = min(xs) / 4, max(xs) * 4
            grid = [low * (high / low) ** (k / 100) for k in range(101)]
            ax.plot(grid, [min(c["integer_gops"], bandwidth * x) for x in grid], "k-", lw=1.2)
            ax.axhline(c["integer_gops"], color="grey", ls=":", lw=1)
            ax.plot(grid, [bandwidth * x for x in grid], color="grey", ls="--", lw=1)
            for m in shown:
                (point,) = ax.plot(m["model"][field], m["gops_kernel"], "o",
                                   color=colours[m["label"]], markeredgecolor="black",
                                   markersize=7)
                drawn(drawn_colours, [m["label"]], [point.get_markerfacecolor()])
            points += len(shown)
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.set_xlim(low, high)
            top = max(c["integer_gops"], max(ys)) * 3
            bottom = min(min(ys), bandwidth * low) / 3
            ax.set_ylim(bottom, top)
            for axis in (ax.xaxis, ax.yaxis):
                axis.set_major_locator(LogLocator(subs=(1, 2, 5)))
                axis.set_major_formatter(plain)
                axis.set_minor_formatter(FuncFormatter(lambda v, _: ""))
            # Each ceiling named on the chart: the peak above its line at the right, the
            # bandwidth below its slope at the left, where the two cannot meet.
            ax.text(high / 1.15, c["integer_gops"] * 1.15, f"integer {c['integer_gops']:.3g} GOP/s",
                    ha="right", va="bottom", fontsize=8)
            ax.text(low * 1.3, bandwidth * low * 1.3 * 1.5, f"{memory} {bandwidth:.3g} GB/s",
                    ha="left", va="bottom", fontsize=8)
            ax.set_xlabel(f"{memory} intensity (operations per byte)")
            ax.set_ylabel("kernel-only GOP/s")
            ax.set_title(f"{memory} memory", fontsize=9)
        # One legend for both panels: the algorithms by colour, the lines by style; no label
        # sits on a point.
        handles = [Line2D([], [], marker="o", ls="", color=colours[m["label"]],
                          markeredgecolor="black", label=short(m["label"])) for m in rows]
        handles += [Line2D([], [], color="black", lw=1.2, label="roofline"),
                    Line2D([], [], color="grey", ls=":", label="integer peak"),
                    Line2D([], [], color="grey", ls="--", label="bandwidth x intensity")]
        fig.legend(handles=handles, fontsize=8, loc="center left", bbox_to_anchor=(1.0, 0.5))
        data = table(["algorithm", "global op/B", "shared op/B", "kernel GOP/s",
                      "roofline GOP/s", "bound", "% of roofline"],
                     [(m["label"], m["model"]["global_ops_per_byte"],
                       m["model"]["shared_ops_per_byte"], m["gops_kernel"],
                       m["roofline"]["attainable_gops"], m["roofline"]["binding"],
                       100 * m["roofline"]["fraction"]) for m in rows], f"roofline-{i}.png")
        self.save(fig, f"roofline-{i}.png", f"Run {i}: the roofline", data, points,
                  drawn_colours)
