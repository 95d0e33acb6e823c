"""The report's charts: per run, per device against N, per N across devices, and the roofline.
A mixin of the page's Report, which saves each chart and keeps its section."""
import html
import os
import statistics

from .reader import bars_of, cache_of, device_of, label_of, rate_of, short, shown_rate
from .tables import table


HOST_COLOUR = "#7f7f7f"  # the host product, in every chart

# For files written before the JSON carried each algorithm's colour.
FALLBACK = ["#d03030", "#30a030", "#2080d0", "#d0b020", "#a040b0", "#209090", "#202050"]

def colour_of(m):
    """An algorithm's colour: its registry row's, as the program's page shows it."""
    if m["algorithm"] is None:
        return HOST_COLOUR
    return m.get("colour") or FALLBACK[(m.get("slot") or 0) % len(FALLBACK)]

def drawn(colours, labels, faces):
    """Keeps the colour each algorithm was drawn in, as read back from what was drawn; an
    algorithm drawn in two colours in one chart keeps a list of them."""
    from matplotlib.colors import to_hex
    for label, face in zip(labels, faces):
        hex_ = to_hex(face, keep_alpha=False)
        if colours.setdefault(label, hex_) != hex_:
            colours[label] = sorted({*([colours[label]] if isinstance(colours[label], str)
                                       else colours[label]), hex_})


LADDER_BAND = "#e8e8e8"  # behind the bars of the kernel ladder's kernels
COLD_HATCH = ".."  # a cold bar's pattern, over its algorithm's own colour
LABEL_GAP = 5  # points between a whisker's cap and the figure above it
# A peak more than this many times the tallest bar is named in words instead of drawn as a line.
PEAK_SQUEEZE = 2.5
# Room above the tallest bar (and its whisker) for the figures written upright on it.
HEADROOM = 1.35


def bar_tops(doc):
    """The highest whisker of a run's bars, the kernel-only and the end-to-end ones."""
    tops = [r[2] for m in bars_of(doc) for r in (rate_of(doc, m, "kernel"),
                                                 rate_of(doc, m, "end_to_end")) if r]
    return max(tops, default=0.0)


def shared_tops(docs):
    """One top of the y-axis for every run chart of one device at one N, so that its runs
    compare by eye: above every bar, and above each integer peak close enough to draw."""
    groups = {}
    for i, doc in enumerate(docs):
        groups.setdefault((device_of(doc), doc["run"]["n"]), []).append(i)
    tops = {}
    for members in groups.values():
        bars = max(bar_tops(docs[i]) for i in members)
        peaks = [docs[i]["run"]["ceilings"]["integer_gops"] for i in members
                 if docs[i]["run"].get("ceilings")]
        top = HEADROOM * max([bars, *[p for p in peaks if p <= PEAK_SQUEEZE * bars]])
        tops.update({i: top for i in members})
    return tops


POINT_SIZE = 7  # a roofline point's diameter, in points


def box_of(ax, x, y, size):
    """A marker's box in pixels, around the data point (x, y)."""
    px, py = ax.transData.transform((x, y))
    r = size * ax.figure.dpi / 72 / 2
    return (px - r, py - r, px + r, py + r)


def meets(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def lift_apart(fig, notes):
    """Annotations (offset in points above their line) that would overlap an earlier one go
    below their line instead, a line lower each time, so that no two level names cover each
    other and none runs into the title."""
    renderer = fig.canvas.get_renderer()
    placed = []
    for note in notes:
        box = note.get_window_extent(renderer)
        x, _ = note.xyann
        for k in range(1, len(notes) + 1):
            if not any(box.overlaps(b) for b in placed):
                break
            note.xyann = (x, -k * (note.get_fontsize() + 3) - 2)
            box = note.get_window_extent(renderer)
        placed.append(box)


def name_covered(ax, xy, names, size):
    """Every point stays at its values; one that a point drawn before it covers (or meets) is
    named by a small label at the nearest spot free of every point and of the labels before it,
    with a thin line to its point. The boxes of the points (pixels), for the charts' other texts
    to keep clear of."""
    from matplotlib.text import Text
    renderer = ax.figure.canvas.get_renderer()
    boxes = [box_of(ax, x, y, size) for x, y in xy]
    taken = list(boxes)
    gap = 1.6 * size * ax.figure.dpi / 72
    for k, ((x, y), name) in enumerate(zip(xy, names)):
        if not any(meets(boxes[k], boxes[j]) for j in range(k)):
            continue
        note = ax.annotate(name, (x, y), xytext=(0, 0), textcoords="offset pixels", fontsize=7,
                           ha="center", va="center",
                           arrowprops=dict(arrowstyle="-", lw=0.6, color="0.35"))
        note.set_in_layout(False)  # a later layout must not move the axes under the names
        spots = sorted(((i * gap, j * gap) for ring in range(1, 8)
                        for i in range(-ring, ring + 1) for j in range(-ring, ring + 1)
                        if max(abs(i), abs(j)) == ring), key=lambda s: s[0] ** 2 + s[1] ** 2)
        for spot in spots:
            note.xyann = spot
            note.update_positions(renderer)
            b = Text.get_window_extent(note, renderer)  # the text, without its line
            box = (b.x0 - 3, b.y0 - 3, b.x1 + 3, b.y1 + 3)  # a few pixels clear
            if not any(meets(box, t) for t in taken):
                break
        taken.append(box)
    return boxes


def place(ax, candidates, text, ha, taken):
    """Writes text at the first candidate spot (data coordinates) where it covers no box in
    taken and stays inside the axes; at the first spot if none is free."""
    renderer = ax.figure.canvas.get_renderer()
    inside = ax.get_window_extent(renderer)
    label = ax.text(*candidates[0], text, ha=ha, va="bottom", fontsize=8)
    for spot in candidates:
        label.set_position(spot)
        b = label.get_window_extent(renderer)
        box = (b.x0, b.y0, b.x1, b.y1)
        if (inside.x0 <= b.x0 and b.x1 <= inside.x1 and b.y1 <= inside.y1
                and not any(meets(box, t) for t in taken)):
            return
    label.set_position(candidates[0])


def bar_order(doc, ms):
    """The bars sorted by speed, fastest first, as the axis says; the table keeps the run's
    order. A cold measurement stands right after its hot one (--cache=both)."""
    hot = {m["algorithm"]: shown_rate(doc, m)[0] for m in ms if cache_of(m) == "hot"}
    return sorted(range(len(ms)), key=lambda k: (
        -hot.get(ms[k]["algorithm"], shown_rate(doc, ms[k])[0]), cache_of(ms[k]) == "cold"))


def bar_set(order, rows, ms, which, offset, style):
    """One kind of time's bars: their places, medians, whiskers, colours, labels and hatches."""
    bars = {"xs": [], "ys": [], "lo": [], "hi": [], "cs": [], "labels": [], "hatches": []}
    for x, k in enumerate(order):
        if rows[k][which] is None:
            continue
        median, low, high = rows[k][which]
        bars["xs"].append(x + offset)
        bars["ys"].append(median)
        bars["lo"].append(median - low)
        bars["hi"].append(high - median)
        bars["cs"].append(colour_of(ms[k]))
        bars["labels"].append(label_of(ms[k]))
        # A cold bar keeps its algorithm's colour and is dotted (the legend says so).
        bars["hatches"].append((style.get("hatch") or "") +
                               (COLD_HATCH if cache_of(ms[k]) == "cold" else ""))
    return bars


def draw_bars(ax, b, width, style, colours, patterns):
    """Draws one kind of time's bars with their whiskers and figures; the count drawn."""
    if not b["xs"]:
        return 0
    plain = {key: value for key, value in style.items() if key != "hatch"}
    bars = ax.bar(b["xs"], b["ys"], width, yerr=[b["lo"], b["hi"]], capsize=3, color=b["cs"],
                  edgecolor="black", linewidth=0.4, **plain)
    for bar, hatch in zip(bars, b["hatches"]):
        bar.set_hatch(hatch or None)
    for label, hatch in zip(b["labels"], b["hatches"]):
        patterns[label] = hatch
    # Each figure upright above its bar's whisker, clear of its cap by a gap, narrower than the
    # bar, so that the figures of neighbouring bars never meet; the whisker's top is marked
    # (unseen) for whoever checks the gap.
    for x, y, up in zip(b["xs"], b["ys"], b["hi"]):
        ax.annotate(f"{y:.3g}", (x, y + up), xytext=(0, LABEL_GAP), textcoords="offset points",
                    rotation=90, ha="center", va="bottom", fontsize=7)
        ax.plot([x], [y + up], ls="", marker="", gid="whisker")
    drawn(colours, b["labels"], [bar.get_facecolor() for bar in bars])
    return len(b["xs"])


def integer_peak(ax, doc, bars, top):
    """The integer peak as a line where it fits under the top, else named in a corner."""
    c = doc["run"].get("ceilings")
    if not c:
        return
    peak = c["integer_gops"]
    if peak * HEADROOM <= top * 1.000001:
        ax.axhline(peak, color="black", ls=":", lw=1)
        ax.text(bars - 0.5, peak, f"integer peak {peak:.3g} GOP/s", ha="right", va="bottom",
                fontsize=8)
    else:
        # Far above the bars: named rather than drawn, so that the bars keep the chart.
        ax.text(0.99, 0.97, f"integer peak {peak:.3g} GOP/s, {peak / bar_tops(doc):.0f}x "
                "the highest bar: above the chart", transform=ax.transAxes, ha="right",
                va="top", fontsize=8)


def run_axes(ax, doc, ms, order, rows):
    """The run chart's ticks, axis labels and title."""
    ax.set_xticks(range(len(order)), [short(rows[k][0]) for k in order], fontsize=8)
    ax.set_xlabel("algorithm, fastest first" + (
        " (by its hot bar; each cold bar beside its hot one)"
        if any(cache_of(m) == "cold" for m in ms) and
        any(cache_of(m) == "hot" for m in ms if m["algorithm"] is not None) else ""))
    ax.set_ylabel("GOP/s")
    caches = {m.get("cache") for m in ms if m["algorithm"] is not None}
    cold = ("" if "cold" not in caches else " ([cold]: the cache flushed before each GPU "
            "sample, beside the hot one)" if "hot" in caches
            else " (cold cache: flushed before each GPU sample)")
    ax.set_title(f"{device_of(doc)}, N = {doc['run']['n']}{cold}", fontsize=9)


def run_legend(ax, ms, ladder):
    from matplotlib.patches import Patch
    handles = [Patch(facecolor="white", edgecolor="black", label="kernel only"),
               Patch(facecolor="white", edgecolor="black", hatch="//", label="end to end")]
    if ladder:
        handles.append(Patch(facecolor=LADDER_BAND, label="kernel ladder"))
    if any(cache_of(m) == "cold" for m in ms):
        handles.append(Patch(facecolor="white", edgecolor="black", hatch=COLD_HATCH,
                             label="cold cache (beside its hot bar)"))
    ax.legend(handles=handles, fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1),
              borderaxespad=0)


def model_panel(ax, c, rows, memory, bandwidth, field):
    """One panel of the model's roofline (a memory's intensity against the kernel-only rate): its
    lines and axes, and what its points need once laid out; None when no kernel asks of it."""
    from matplotlib.ticker import FuncFormatter, LogLocator
    shown = [m for m in rows if m["model"][field] > 0]
    if not shown:
        return None
    xs = [m["model"][field] for m in shown]
    ys = [m["gops_kernel"] for m in shown]
    low, high = min(xs) / 4, max(xs) * 4
    grid = [low * (high / low) ** (k / 100) for k in range(101)]
    ax.plot(grid, [min(c["integer_gops"], bandwidth * x) for x in grid], "k-", lw=1.2)
    ax.axhline(c["integer_gops"], color="grey", ls=":", lw=1)
    ax.plot(grid, [bandwidth * x for x in grid], color="grey", ls="--", lw=1)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlim(low, high)
    ax.set_ylim(min(min(ys), bandwidth * low) / 3, max(c["integer_gops"], max(ys)) * 3)
    plain = FuncFormatter(lambda v, _: f"{v:g}")
    for axis in (ax.xaxis, ax.yaxis):
        axis.set_major_locator(LogLocator(subs=(1, 2, 5)))
        axis.set_major_formatter(plain)
        axis.set_minor_formatter(FuncFormatter(lambda v, _: ""))
    ax.set_xlabel(f"{memory} intensity (operations per byte)")
    ax.set_ylabel("kernel-only GOP/s")
    ax.set_title(f"{memory} memory", fontsize=9)
    return ax, memory, bandwidth, shown, list(zip(xs, ys)), low, high


def panel_points(panel, c, colours, drawn_colours):
    """A laid-out panel's points, at their values (a covered one named beside it), and its
    lines' labels where no point is; the count drawn."""
    ax, memory, bandwidth, shown, xy, low, high = panel
    for m, (x, y) in zip(shown, xy):
        (point,) = ax.plot(x, y, "o", color=colours[label_of(m)], markeredgecolor="black",
                           markersize=POINT_SIZE, gid="point")
        drawn(drawn_colours, [label_of(m)], [point.get_markerfacecolor()])
    taken = name_covered(ax, xy, [short(label_of(m)) for m in shown], POINT_SIZE)
    peak = [(high / 1.15 / 1.6 ** k, c["integer_gops"] * 1.15) for k in range(12)]
    place(ax, peak, f"integer {c['integer_gops']:.3g} GOP/s", "right", taken)
    slope = [(low * 1.3 * 1.5 ** k, bandwidth * low * 1.3 * 1.5 ** k * 1.5) for k in range(12)]
    place(ax, slope, f"{memory} {bandwidth:.3g} GB/s", "left", taken)
    return len(shown)


class Charts:
    def run_chart(self, i, doc, top=None):
        ms = bars_of(doc)
        rows = [(label_of(m), rate_of(doc, m, "kernel"), rate_of(doc, m, "end_to_end")) for m in ms]
        if not rows:
            return
        order = bar_order(doc, ms)
        # Wider for many bars, so that the figures above neighbouring bars stay apart.
        fig, ax = self.plt.subplots(figsize=(max(8, 0.8 * len(order)), 3.8))
        width = 0.4
        points = 0
        colours, patterns = {}, {}
        # The kernel ladder's kernels stand on a band of their own.
        ladder = [x for x, k in enumerate(order) if ms[k].get("set") == "ladder"]
        for x in ladder:
            ax.axvspan(x - 0.5, x + 0.5, color=LADDER_BAND, zorder=0, lw=0)
        for offset, which, style in [(-width / 2, 1, dict(alpha=1.0)),
                                     (width / 2, 2, dict(alpha=0.45, hatch="//"))]:
            points += draw_bars(ax, bar_set(order, rows, ms, which, offset, style), width, style,
                                colours, patterns)
        top = top or HEADROOM * bar_tops(doc)
        ax.set_ylim(0, top)
        integer_peak(ax, doc, len(order), top)
        run_axes(ax, doc, ms, order, rows)
        run_legend(ax, ms, ladder)
        data = table(["algorithm", "kernel GOP/s", "min", "max", "end-to-end GOP/s", "min", "max"],
                     [(r[0], *(r[1] or (None,) * 3), *(r[2] or (None,) * 3)) for r in rows],
                     f"run-{i}.png")
        # The run's headline opens the report, once (page.write).
        self.save(fig, f"run-{i}.png", f"Run {i}: {os.path.basename(doc.path)}", data, points,
                  colours, "", [rows[k][0] for k in order], patterns)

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
                for m in bars_of(doc):
                    r = shown_rate(doc, m)
                    series.setdefault(label_of(m), {}).setdefault(n, []).append(r[0])
                    colours[label_of(m)] = colour_of(m)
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
                for m in bars_of(doc):
                    if label_of(m) not in labels:
                        labels.append(label_of(m))
                    colours[label_of(m)] = colour_of(m)
                    r = shown_rate(doc, m)
                    values.setdefault((device_of(doc), label_of(m)), []).append(r[0])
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

    def sweep_chart(self, i, doc):
        """Bandwidth against working set (a log axis), the sweep's levels marked; files written
        before the sweep have none."""
        c = doc["run"].get("ceilings") or {}
        sweep, levels = c.get("sweep"), c.get("levels")
        if not sweep:
            return
        fig, ax = self.plt.subplots(figsize=(8, 3.6))
        xs = [p["bytes"] / 1024 for p in sweep]
        ax.plot(xs, [p["gbps"] for p in sweep], "o-", color="#404040", ms=4, lw=1)
        shades = ["#dde8f5", "#f5e6d0", "#dff0dc", "#eddcef", "#f0f0d0"]
        notes = []
        for k, level in enumerate(l for l in levels or [] if l["measured"]):
            ax.axvspan(level["from_bytes"] / 1024 / 1.2, level["to_bytes"] / 1024 * 1.2,
                       color=shades[k % len(shades)], zorder=0)
            ax.hlines(level["gbps"], level["from_bytes"] / 1024, level["to_bytes"] / 1024,
                      colors="black", lw=2)
            notes.append(ax.annotate(f"{level['name']} {level['gbps']:.3g} GB/s",
                                     (level["from_bytes"] / 1024, level["gbps"]),
                                     textcoords="offset points", xytext=(0, 6), fontsize=8))
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_xlabel("working set (KiB)")
        ax.set_ylabel("GB/s (read and written)")
        missing = [l["name"] for l in levels if not l["measured"]]
        ax.set_title("the memory levels" + (f" (not resolved: {', '.join(missing)})"
                                            if missing else ""), fontsize=9)
        fig.tight_layout()
        lift_apart(fig, notes)
        data = table(["level", "working sets (KiB)", "GB/s", "points", "note"],
                     [(l["name"], f"{l['from_bytes'] / 1024:.0f} to {l['to_bytes'] / 1024:.0f}"
                       if l["measured"] else "-", l["gbps"] if l["measured"] else "-",
                       l["samples"], l.get("note") or "") for l in levels], f"sweep-{i}.png")
        self.save(fig, f"sweep-{i}.png", f"Run {i}: the memory levels", data, len(sweep), {})

    def roofline_chart(self, i, doc):
        c = doc["run"].get("ceilings")
        # The kernels the roofline places: those with a model, a kernel-only rate and their
        # standing against it.
        rows = [m for m in bars_of(doc) if m.get("model") and m.get("gops_kernel")
                and (m.get("roofline") or {}).get("fraction") is not None]
        if not c or not rows:
            return
        if all(m["roofline"].get("ops_per_byte") is not None for m in rows):
            return self.cache_aware_roofline(i, doc, c, rows)
        from matplotlib.lines import Line2D
        fig, axes = self.plt.subplots(1, 2, figsize=(10, 4.2))
        points = 0
        colours = {label_of(m): colour_of(m) for m in rows}
        drawn_colours = {}
        panels = []
        for ax, memory, bandwidth, field in [
                (axes[0], "global", c["global_gbps"], "global_ops_per_byte"),
                (axes[1], "shared", c["shared_gbps"], "shared_ops_per_byte")]:
            panel = model_panel(ax, c, rows, memory, bandwidth, field)
            if panel is None:
                ax.set_visible(False)
            else:
                panels.append(panel)
        # One legend for both panels: the algorithms by colour, the lines by style; no label
        # sits on a point.
        handles = [Line2D([], [], marker="o", ls="", color=colours[label_of(m)],
                          markeredgecolor="black", label=short(label_of(m))) for m in rows]
        handles += [Line2D([], [], color="black", lw=1.2, label="roofline"),
                    Line2D([], [], color="grey", ls=":", label="integer peak"),
                    Line2D([], [], color="grey", ls="--", label="bandwidth x intensity")]
        fig.legend(handles=handles, fontsize=8, loc="center left", bbox_to_anchor=(1.0, 0.5))
        # Points and ceiling labels are placed on the laid-out axes, in pixels: every point at
        # its values, one that another covers named by a label beside it, and each line's label
        # on a stretch of its line that no point covers.
        fig.tight_layout()
        for panel in panels:
            points += panel_points(panel, c, colours, drawn_colours)
        data = table(["algorithm", "global op/B", "shared op/B", "kernel GOP/s",
                      "roofline GOP/s", "bound", "% of roofline"],
                     [(label_of(m), m["model"]["global_ops_per_byte"],
                       m["model"]["shared_ops_per_byte"], m["gops_kernel"],
                       m["roofline"]["attainable_gops"], m["roofline"]["binding"],
                       100 * m["roofline"]["fraction"]) for m in rows], f"roofline-{i}.png")
        self.save(fig, f"roofline-{i}.png", f"Run {i}: the roofline", data, points,
                  drawn_colours)

    def cache_aware_roofline(self, i, doc, c, rows):
        """Every kernel at its operations per byte asked of the first level, under every
        measured level's roof and the integer peak."""
        from matplotlib.lines import Line2D
        from matplotlib.ticker import FuncFormatter, LogLocator
        fig, ax = self.plt.subplots(figsize=(8, 4.4))
        colours = {label_of(m): colour_of(m) for m in rows}
        drawn_colours = {}
        xs = [m["roofline"]["ops_per_byte"] for m in rows]
        ys = [m["gops_kernel"] for m in rows]
        low, high = min(xs) / 4, max(xs) * 4
        grid = [low * (high / low) ** (k / 100) for k in range(101)]
        roofs = [r for r in rows[0]["roofline"]["roofs"] if r["gbps"]]
        styles = ["-", "--", "-.", ":", (0, (5, 1, 1, 1))]
        for k, roof in enumerate(roofs):
            ax.plot(grid, [min(c["integer_gops"], roof["gbps"] * x) for x in grid], color="black",
                    ls=styles[k % len(styles)], lw=1)
        ax.axhline(c["integer_gops"], color="grey", lw=1)
        if c.get("theoretical_integer_gops"):
            ax.axhline(c["theoretical_integer_gops"], color="grey", ls=":", lw=1)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlim(low, high)
        top = max(c.get("theoretical_integer_gops") or 0, c["integer_gops"], max(ys)) * 2
        bottom = min(min(ys), min(r["gbps"] for r in roofs) * low if roofs else min(ys)) / 3
        ax.set_ylim(bottom, top)
        plain = FuncFormatter(lambda v, _: f"{v:g}")
        for axis in (ax.xaxis, ax.yaxis):
            axis.set_major_locator(LogLocator(subs=(1, 2, 5)))
            axis.set_major_formatter(plain)
            axis.set_minor_formatter(FuncFormatter(lambda v, _: ""))
        ax.set_xlabel("operations per byte asked of the first level")
        ax.set_ylabel("kernel-only GOP/s")
        handles = [Line2D([], [], marker="o", ls="", color=colours[label_of(m)],
                          markeredgecolor="black", label=short(label_of(m))) for m in rows]
        handles += [Line2D([], [], color="black", ls=styles[k % len(styles)], lw=1,
                           label=f"{r['name']} {r['gbps']:.3g} GB/s") for k, r in enumerate(roofs)]
        handles.append(Line2D([], [], color="grey", label=f"integer {c['integer_gops']:.3g} GOP/s"))
        if c.get("theoretical_integer_gops"):
            handles.append(Line2D([], [], color="grey", ls=":",
                                  label=f"data sheet {c['theoretical_integer_gops']:.3g} GOP/s"))
        fig.legend(handles=handles, fontsize=8, loc="center left", bbox_to_anchor=(1.0, 0.5))
        # The points and their names on the laid-out axes, the legend already in place, so
        # that the names' pixels stay where they were placed.
        fig.tight_layout()
        for m, x, y in zip(rows, xs, ys):
            (point,) = ax.plot(x, y, "o", color=colours[label_of(m)], markeredgecolor="black",
                               markersize=POINT_SIZE, gid="point")
            drawn(drawn_colours, [label_of(m)], [point.get_markerfacecolor()])
        name_covered(ax, list(zip(xs, ys)), [short(label_of(m)) for m in rows], POINT_SIZE)
        data = table(["algorithm", "op/B asked", "from", "kernel GOP/s", "bound", "bound GOP/s",
                      "% of bound", "% of data sheet"],
                     [(label_of(m), m["roofline"]["ops_per_byte"], m["roofline"]["words_from"],
                       m["gops_kernel"], m["roofline"]["binding"], m["roofline"]["binding_gops"],
                       100 * m["roofline"]["fraction"],
                       100 * m["roofline"]["data_sheet_fraction"]
                       if m["roofline"].get("data_sheet_fraction") is not None else "-")
                      for m in rows], f"roofline-{i}.png")
        self.save(fig, f"roofline-{i}.png", f"Run {i}: the roofline", data, len(rows),
                  drawn_colours)
