"""The map of an explored space (--explore): one heat map per scheme of a run, R down and S
across, each cell its point's GOP/s; the registry's members outlined, the cells left out marked
with a short reason that the table under the map gives in full. A mixin of the page's Report."""
import html

from .reader import cache_of, shown_rate
from .tables import table

# A left-out point's reason in a few letters, by the words the program gives it.
REASONS = [("does not divide", "N", "region does not divide N"),
           ("shared arrays", "smem", "shared arrays too large"),
           ("does not compile", "cc", "does not compile"),
           ("result is wrong", "wrong", "wrong result")]


def reason_mark(reason):
    for words, mark, _ in REASONS:
        if words in reason:
            return mark
    return "out"


def cells_of(doc):
    """A run's space as cells: {(r, s): (GOP/s or None, the point's facts, the reason it is left
    out or "")}, the hot measurements' (the cold ones' where only those were taken)."""
    space = doc["run"].get("explore")
    if not space:
        return None, {}
    cells = {}
    for p in space["points"]:
        cells[(p["r"], p["s"])] = (None, p, p["excluded"] or "")
    rates = {}
    for m in doc["measurements"]:
        if m.get("set") != "point":
            continue
        at = (m["point"]["r"], m["point"]["s"])
        if m.get("skipped"):
            cells[at] = (None, m["point"], m["skipped"])
        elif cache_of(m) == "hot" or at not in rates:
            rates[at] = shown_rate(doc, m)[0]
            cells[at] = (rates[at], m["point"], "")
    return space, cells


class Maps:
    def space_maps(self, i, doc):
        space, cells = cells_of(doc)
        if not space:
            return
        rs = list(range(space["rows"][0], space["rows"][1] + 1))
        ss = list(range(space["columns"][0], space["columns"][1] + 1))
        rates = [v for v, _, _ in cells.values() if v is not None]
        fig, ax = self.plt.subplots(figsize=(max(7, 0.75 * len(ss) + 2),
                                             max(3.2, 0.6 * len(rs) + 1.8)))
        import numpy
        grid = numpy.full((len(rs), len(ss)), numpy.nan)
        for (r, s), (v, _, _) in cells.items():
            if v is not None:
                grid[rs.index(r), ss.index(s)] = v
        image = ax.imshow(grid, cmap="viridis", aspect="auto",
                          vmin=min(rates, default=0), vmax=max(rates, default=1))
        fig.colorbar(image, ax=ax, label="GOP/s (kernel only where measured)")
        from matplotlib.patches import Rectangle
        points, members = 0, []
        low, top = min(rates, default=0), max(rates, default=0)
        for (r, s), (v, p, reason) in cells.items():
            x, y = ss.index(s), rs.index(r)
            if v is not None:
                # White on viridis's dark lower half, black on its light upper half.
                dark = top > low and (v - low) / (top - low) < 0.5
                ax.text(x, y, f"{v:.3g}", ha="center", va="center", fontsize=7,
                        color="white" if dark else "black")
                points += 1
            else:
                ax.add_patch(Rectangle((x - 0.5, y - 0.5), 1, 1, facecolor="#eeeeee",
                                       edgecolor="#bbbbbb", hatch="///", lw=0.3))
                ax.text(x, y, reason_mark(reason), ha="center", va="center", fontsize=6,
                        color="#555555")
            if p.get("member"):
                members.append(p["member"])
                ax.add_patch(Rectangle((x - 0.5, y - 0.5), 1, 1, fill=False, edgecolor="red",
                                       lw=2))
        ax.set_xticks(range(len(ss)), [str(s) for s in ss])
        ax.set_yticks(range(len(rs)), [str(r) for r in rs])
        ax.set_xlabel("S (column groups per thread)")
        ax.set_ylabel("R (row bands per thread)")
        best = max(((v, rs_) for rs_, (v, _, _) in cells.items() if v is not None), default=None)
        ax.set_title(f"{space['scheme']} at N = {doc['run']['n']}"
                     + (f": best {best[1][0]}*{best[1][1]}, {best[0]:.3g} GOP/s" if best else ""),
                     fontsize=9)
        fig.text(0.01, 0.005, "red outline: a registry member. Hatched: left out; "
                 + "; ".join(f"{m}: {w}" for _, m, w in REASONS), fontsize=7, ha="left",
                 va="bottom", wrap=True)
        name = f"map-{i}.png"
        rows = [(f"{r}*{s}", v, p.get("member") or "-", p.get("compile_ms"), reason or "-")
                for (r, s), (v, p, reason) in sorted(cells.items())]
        data = table(["R*S", "GOP/s", "registry member", "compile ms", "left out"], rows, name)
        self.save(fig, name, f"Run {i}: the {space['scheme']} space at N = {doc['run']['n']}",
                  data, points, {}, f'<p class="map" data-run="{i}" data-members='
                  f'"{html.escape(",".join(members))}"></p>\n')

