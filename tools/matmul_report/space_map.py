"""The maps of an explored space (--explore): one heat map per scheme of a run (and per chunk
length of a chunked scheme), R down and S across, each cell its point's GOP/s; the registry's members outlined, the cells left out marked
with a short reason that the table under the map gives in full. A mixin of the page's Report."""
import html

from .reader import cache_of, shown_rate
from .tables import table

# The widest a map is drawn, in inches at the page's scale: 1100 pixels, inside a laptop screen
# of 1366 at 100 %.
MAP_WIDTH = 11.0

# A left-out point's reason in a few letters, by the words the program gives it.
REASONS = [("does not divide", "N", "region does not divide N"),
           ("shared arrays", "smem", "shared arrays too large"),
           ("does not compile", "cc", "does not compile"),
           ("registers spill", "spill", "registers spill"),
           ("threads per block", "regs", "too few threads per block"),
           ("result is wrong", "wrong", "wrong result")]


def reason_mark(reason):
    for words, mark, _ in REASONS:
        if words in reason:
            return mark
    return "out"


def place_of(p):
    """Where a point stands: its map ((scheme, what else tells the map apart: the chunk's length,
    or a tile's width, unroll and chunk; None for neither)) and its cell (R, S; a tile's rows and
    vectors, which the space's row and column ranges give)."""
    tile = p.get("tile")
    if tile:
        return ((p["scheme"], (tile["width"], tile["unroll"], tile["chunk"])),
                (tile["rows"], tile["vectors"]))
    return (p["scheme"], p.get("chunk")), (p["r"], p["s"])


def variant_text(variant):
    """The words a map's title adds for its chunk or tile width and unroll; "" for none."""
    if isinstance(variant, tuple):
        return f", {variant[0]}-word vectors, unroll {variant[1]}, chunks of {variant[2]} terms"
    return f", chunks of {variant} terms" if variant else ""


def maps_of(doc):
    """A run's space as its maps: {map: {cell: (its measurement or None, the point's facts, the
    reason it is left out or "")}} (place_of) in the run's order, each cell the hot
    measurement's (the cold one's where only that was taken)."""
    space = doc["run"].get("explore")
    if not space:
        return None, {}
    maps = {}
    for p in space["points"]:
        where, at = place_of(p)
        maps.setdefault(where, {})[at] = (None, p, p["excluded"] or "")
    for m in doc["measurements"]:
        if m.get("set") != "point":
            continue
        where, at = place_of(m["point"])
        cells = maps[where]
        if m.get("skipped"):
            cells[at] = (None, m["point"], m["skipped"])
        elif cache_of(m) == "hot" or cells[at][0] is None:
            cells[at] = (m, m["point"], "")
    # A tiled scheme's maps (one per width, unroll and chunk) where a point was measured: a
    # search within a budget leaves most of them untried.
    maps = {k: v for k, v in maps.items()
            if not isinstance(k[1], tuple) or any(c[0] is not None for c in v.values())}
    return space, maps


def spread_of(doc, m):
    """Half the range of a point's sample rates, in percent of its median; None for one sample."""
    rate = shown_rate(doc, m)
    if not rate or len(m.get("kernel_ms") or m["end_to_end_ms"]) < 2 or not rate[0]:
        return None
    return 50 * (rate[2] - rate[1]) / rate[0]


def range_text(doc, m):
    rate = shown_rate(doc, m) if m else None
    return f"{rate[1]:.3g}..{rate[2]:.3g}" if rate else "-"


def tie_of(space, scheme, cells, at):
    """The runner-up's (R, S) when the run found the scheme's fastest point, at `at` in this map,
    tied with it; None otherwise (or for a file written before the run said so)."""
    for w in space.get("winners") or []:
        if w["scheme"] != scheme or not w["tie"] or not w["runner_up"]:
            continue
        kernels = {(m or {}).get("kernel"): rs for rs, (m, _, _) in cells.items()}
        if kernels.get(w["kernel"]) == at:
            return next((rs for k, rs in kernels.items() if k == w["runner_up"]), None)
    return None


# The panels of a map: what each cell shows, from its measurement, and the cell's text (None: the
# value); the counted ones only where the run counted memory requests (--memory-counts).
PANELS = [
    ("GOP/s", "kernel only where measured", lambda doc, m: shown_rate(doc, m)[0], "viridis",
     None),
    ("shared-load wavefronts per request", "as a GPU would serve them; 1 is no bank conflict",
     lambda doc, m: (m.get("memory") or {}).get("shared_load_wavefronts_per_request"), "magma_r",
     None),
    ("global-load sectors per request", "4 for 32 words side by side",
     lambda doc, m: (m.get("memory") or {}).get("global_load_sectors_per_request"), "magma_r",
     None),
]
# The estimate's pipes in a cell's few letters.
PIPES = {"issue": "issue", "multiply-add": "IMAD", "shared memory": "smem", "L1": "L1",
         "ALU": "ALU"}


def gpu_of(m, arch):
    """A measurement's GPU view on one architecture (--gpu-view), or None."""
    return ((m or {}).get("gpu") or {}).get(arch)


def gpu_panels(doc):
    """With --gpu-view: per architecture, its occupancy, the hot loops' instructions per
    multiply-add and the estimate's share of the peak with the pipe that saturates first."""
    view = doc["run"].get("gpu_view")
    panels = []
    for arch in [a["name"] for a in (view or {}).get("archs") or []]:
        def get(m, arch=arch):
            return gpu_of(m, arch)

        def share(doc, m, get=get):
            g = get(m)
            e = g["estimate"] if g else None
            return 100 * e["share_of_peak"] if e and e["pipe"] and \
                e["share_of_peak"] is not None else None

        def pipe(doc, m, get=get):
            return f"{PIPES.get(get(m)['estimate']['pipe'], '?')}\n{share(doc, m):.0f} %"

        panels += [
            (f"{arch}: occupancy (%)", f"{view['threads_per_block']} threads per block, from "
             "NVRTC's registers and shared bytes", lambda doc, m, get=get:
             get(m) and 100 * get(m)["occupancy"], "cividis", None),
            (f"{arch}: instructions per multiply-add", "in the hot loops, from nvdisasm",
             lambda doc, m, get=get: get(m) and get(m)["mix"]["per_multiply_add"]["instructions"],
             "magma_r", None),
            (f"{arch}: estimated share of the multiply-add peak (%)", "the pipe that saturates "
             "first; an estimate from the compiled code, not a measurement"
             + "; blank where that point's memory could not be counted", share, "viridis",
             pipe),
        ]
    return panels


def gpu_columns(doc, m):
    """The table's GPU figures of a cell, per architecture: registers, blocks per SM and what
    binds them, shared loads per multiply-add, the pipe and its multiply-adds per clock."""
    view = doc["run"].get("gpu_view")
    out = []
    for arch in [a["name"] for a in (view or {}).get("archs") or []]:
        g = gpu_of(m, arch)
        out += ([g["registers"], f"{g['blocks_per_sm']} ({g['binding']})",
                 g["mix"]["per_multiply_add"]["shared_loads"], g["estimate"]["pipe"] or "-",
                 g["estimate"]["multiply_adds_per_clock"]] if g else [None] * 5)
    return out


def gpu_headers(doc):
    view = doc["run"].get("gpu_view")
    return [f"{a['name']} {what}" for a in (view or {}).get("archs") or []
            for what in ("registers", "blocks per SM (binds)", "shared loads per multiply-add",
                         "saturating pipe", "estimated MAD per clock per SM")]


def panels_of(doc, cells):
    """The map's panels with their values per cell: the measured rate always, the others where
    some cell has a value."""
    panels = [(title, note, {at: value(doc, m) for at, (m, _, _) in cells.items() if m}, cmap,
               text)
              for title, note, value, cmap, text in PANELS + gpu_panels(doc)]
    return [panels[0]] + [q for q in panels[1:] if any(v is not None for v in q[2].values())]


def cell_text(doc, m, v, first, text_of):
    text = text_of(doc, m) if text_of else f"{v:.3g}"
    if first and spread_of(doc, m) is not None:
        text += f"\n±{spread_of(doc, m):.0f} %"
    return text


def draw_cell(ax, xy, values, cell, scale, first, doc, members):
    """One cell of a panel: its value in its colour's contrast, or hatched where the point was
    left out; a registry member outlined. Whether a value was drawn."""
    import matplotlib.patches as patches
    (x, y), (r, s) = xy
    m, p, reason = cell
    low, top, cmap, text_of = scale
    v = values.get((r, s))
    if v is not None:
        # White on the colour map's dark half, black on its light half.
        dark = top > low and (v - low) / (top - low) < 0.5
        dark = not dark if cmap.endswith("_r") else dark
        ax.text(x, y, cell_text(doc, m, v, first, text_of), ha="center", va="center",
                fontsize=7, color="white" if dark else "black", linespacing=0.9)
    elif m is None:
        ax.add_patch(patches.Rectangle((x - 0.5, y - 0.5), 1, 1, facecolor="#eeeeee",
                                       edgecolor="#bbbbbb", hatch="///", lw=0.3))
        ax.text(x, y, reason_mark(reason), ha="center", va="center", fontsize=6,
                color="#555555")
    if p.get("member"):
        if first:
            members.append(p["member"])
        ax.add_patch(patches.Rectangle((x - 0.5, y - 0.5), 1, 1, fill=False, edgecolor="red",
                                       lw=2))
    return v is not None


def draw_panel(fig, ax, first, panel, cells, axes_values, doc, members):
    """One panel as a heat map of R by S with its colour bar; the count of values drawn."""
    import numpy
    rs, ss = axes_values
    title, note, values, cmap, text_of = panel
    shown = [v for v in values.values() if v is not None]
    low, top = min(shown, default=0), max(shown, default=1)
    grid = numpy.full((len(rs), len(ss)), numpy.nan)
    for (r, s), v in values.items():
        if v is not None:
            grid[rs.index(r), ss.index(s)] = v
    image = ax.imshow(grid, cmap=cmap, aspect="auto", vmin=low, vmax=top)
    fig.colorbar(image, ax=ax, label=title.split(": ")[-1].split(" per ")[0] + (
        " (± half the samples' range)" if first else ""))
    if not first:
        ax.set_title(title, fontsize=9)  # its note is in the list under the map's title
    points = sum(draw_cell(ax, ((ss.index(s), rs.index(r)), (r, s)), values, cell,
                           (low, top, cmap, text_of), first, doc, members)
                 for (r, s), cell in cells.items())
    ax.set_xticks(range(len(ss)), [str(s) for s in ss])
    ax.set_yticks(range(len(rs)), [str(r) for r in rs])
    tiled = any(cell[1].get("tile") for cell in cells.values())
    ax.set_xlabel("vectors along a row of the tile" if tiled else "S (column groups per thread)")
    ax.set_ylabel("rows of a thread's tile" if tiled else "R (row bands per thread)")
    return points


def map_title(doc, space, scheme, cells, rates, what):
    best = max(((v, at) for at, v in rates.items() if v is not None), default=None)
    tie = tie_of(space, scheme, cells, best[1]) if best else None
    return (f"{what} at N = {doc['run']['n']}"
            + (f": best {best[1][0]}*{best[1][1]}, {best[0]:.3g} GOP/s" if best else "")
            + (f", tied with {tie[0]}*{tie[1]}" if tie else ""))


def map_table(doc, panels, cells):
    """The table under a map: its headers and a row per cell."""
    headers = ["R*S", panels[0][0], "slowest..fastest sample", "samples",
               *[t for t, *_ in panels[1:]], *gpu_headers(doc), "registry member",
               "compile ms", "left out"]
    rows = [(f"{r}*{s}", panels[0][2].get((r, s)), range_text(doc, m),
             len(m.get("kernel_ms") or m["end_to_end_ms"]) if m else None,
             *[q[2].get((r, s)) for q in panels[1:]], *gpu_columns(doc, m),
             p.get("member") or "-", p.get("compile_ms"), reason or "-")
            for (r, s), (m, p, reason) in sorted(cells.items())]
    return headers, rows


def notes_of(panels):
    """The panels' notes as a list under a map's title: what each panel's figure is."""
    items = "".join(f"<li>{html.escape(t)}: {html.escape(n)}</li>" for t, n, *_ in panels)
    return f"<ul>{items}</ul>\n" if items else ""


class Maps:
    def space_maps(self, i, doc):
        space, maps = maps_of(doc)
        for k, ((scheme, chunk), cells) in enumerate(maps.items()):
            self.space_map(i, doc, space, scheme, chunk, cells,
                           f"map-{i}.png" if len(maps) == 1 else f"map-{i}-{k + 1}.png")

    def space_map(self, i, doc, space, scheme, chunk, cells, name):
        rs = list(range(space["rows"][0], space["rows"][1] + 1))
        ss = list(range(space["columns"][0], space["columns"][1] + 1))
        panels = panels_of(doc, cells)
        measured = [q for q in panels if not q[0].startswith("sm_")]
        members, points = [], 0
        fig, axes = self.map_axes(len(measured), rs, ss)
        for ax, panel in zip(axes, measured):
            points += draw_panel(fig, ax, ax is axes[0], panel, cells, (rs, ss), doc, members)
        what = scheme + variant_text(chunk)
        axes[0].set_title(map_title(doc, space, scheme, cells, panels[0][2], what), fontsize=9)
        fig.text(0.01, 0.005, "red outline: a registry member. Hatched: left out; "
                 + "; ".join(f"{m}: {w}" for _, m, w in REASONS), fontsize=7, ha="left",
                 va="bottom", wrap=True)
        data = table(*map_table(doc, panels, cells), name)
        self.save(fig, name, f"Run {i}: the {what} space at N = {doc['run']['n']}",
                  data, points, {}, f'<p class="map" data-run="{i}" data-scheme='
                  f'"{html.escape(scheme)}" data-chunk="{chunk if isinstance(chunk, int) else ""}" data-members='
                  f'"{html.escape(",".join(members))}"></p>\n' + notes_of(measured))
        # With --gpu-view, a map of its own per architecture, its three panels side by side
        # where they fit a laptop's screen; their figures are in the table above.
        archs = {}
        for q in panels:
            if q[0].startswith("sm_"):
                archs.setdefault(q[0].split(":")[0], []).append(q)
        for arch, own in archs.items():
            fig, axes = self.map_axes(len(own), rs, ss)
            drawn = 0
            for ax, (title, note, values, cmap, text_of) in zip(axes, own):
                drawn += draw_panel(fig, ax, False, (title.split(": ", 1)[1], None, values,
                                                     cmap, text_of),
                                    cells, (rs, ss), doc, [])
            fig.suptitle(f"{what} on {arch}, as the GPU view estimates it", fontsize=9)
            self.save(fig, name.replace(".png", f"-{arch}.png"),
                      f"Run {i}: the {what} space at N = {doc['run']['n']} on {arch}", "",
                      drawn, {}, notes_of(own))

    def map_axes(self, count, rs, ss):
        """The figure and an axes per panel: as many side by side as fit the width a laptop's
        screen shows at 100 % (MAP_WIDTH inches at the page's scale), the rest on rows below."""
        cell = 0.42  # inches a cell: its three short lines of 7-point text
        width = max(3.2, cell * len(ss) + 1.8)
        height = max(2.8, cell * len(rs) + 1.6)
        across = max(1, min(count, int(MAP_WIDTH // width)))
        down = -(-count // across)
        fig, grid = self.plt.subplots(down, across, squeeze=False,
                                      figsize=(width * across, height * down + 0.4))
        axes = [ax for row in grid for ax in row]
        for ax in axes[count:]:
            ax.set_visible(False)
        return fig, axes[:count]
