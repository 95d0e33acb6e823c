"""The HTML report: a section per chart with a table of its figures, the facts of each run, and
the fleet's tables."""
import html
import json
import os
import statistics
import sys

from .charts import Charts, shared_tops
from .fleet import docs_by_basename, fleet, tasks_table
from .space_map import Maps
from .reader import (badges, clock_of, cold_beside_hot, distinct, headline, label_of, labels_of,
                     load, load_tasks, measured, output_folder, prefixless, warnings)
from .tables import table


SHOWN_DPI = 100  # pixels per inch of a chart as the page shows it; the PNG has twice as many

class Report(Charts, Maps):
    def __init__(self, directory):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        self.plt = plt
        self.directory = directory
        self.sections = []

    def save(self, fig, name, title, data, points, colours, before="", order=None,
             patterns=None):
        """Writes the chart as PNG at twice its shown size, with the colour it gave each
        algorithm, the boxes of its texts and points (in pixels), the values its points stand
        at, and the order of its bars (the labels, where it has bars) for whoever checks them."""
        from matplotlib.text import Text
        fig.tight_layout()
        fig.canvas.draw()
        renderer = fig.canvas.get_renderer()
        boxes, marks, values, whiskers = [], [], [], []
        for ax in fig.axes:
            for t in ax.texts:
                # The text alone: an annotation's line to its point is no text to keep clear of.
                b = Text.get_window_extent(t, renderer)
                boxes.append([round(b.x0, 1), round(b.y0, 1), round(b.x1, 1), round(b.y1, 1)])
            for line in ax.lines:
                if line.get_gid() == "point":
                    r = line.get_markersize() * fig.dpi / 72 / 2
                    x, y = ax.transData.transform((line.get_xdata()[0], line.get_ydata()[0]))
                    marks.append([round(x - r, 1), round(y - r, 1), round(x + r, 1),
                                  round(y + r, 1)])
                    values.append([float(line.get_xdata()[0]), float(line.get_ydata()[0])])
                elif line.get_gid() == "whisker":
                    x, y = ax.transData.transform((line.get_xdata()[0], line.get_ydata()[0]))
                    whiskers.append([round(x, 1), round(y, 1)])
        y_axis = [list(ax.get_ylim()) for ax in fig.axes if ax.get_visible()][0]
        path = os.path.join(self.directory, name)
        # Tight to what is drawn, legends outside the axes included.
        fig.savefig(path, dpi=2 * SHOWN_DPI, bbox_inches="tight")
        self.plt.close(fig)
        with open(path, "rb") as f:
            width = int.from_bytes(f.read(24)[16:20], "big") // 2  # the PNG's IHDR width
        self.sections.append(
            f'<section><h3>{html.escape(title)}</h3>\n{before}'
            f'<img src="{html.escape(name)}" alt="{html.escape(title)}" width="{width}" '
            f'data-points="{points}" '
            f"data-colours='{html.escape(json.dumps(colours))}' "
            f"data-text-boxes='{json.dumps(boxes)}' data-point-boxes='{json.dumps(marks)}' "
            f"data-point-values='{json.dumps(values)}' "
            f"data-y-axis='{json.dumps(y_axis)}'"
            + (f" data-whisker-tops='{json.dumps(whiskers)}'" if whiskers else "")
            + (f" data-order='{html.escape(json.dumps(order))}'" if order is not None else "")
            + (f" data-patterns='{html.escape(json.dumps(patterns))}'" if patterns else "")
            + f">\n{data}\n</section>")

    def fleet_sections(self, tables):
        for t, (title, headers, rows) in enumerate(tables, 1):
            out = [f'<table class="data fleet" data-chart="fleet-{t}"><tr>']
            out += [f"<th>{html.escape(h)}</th>" for h in headers]
            out.append("</tr>")
            for _, name, cells in rows:
                out.append(f"<tr><td>{html.escape(name)}</td>")
                for c in cells:
                    if c is None:
                        out.append("<td>-</td>")
                    else:
                        ratio, state = c
                        css = {"slow": "flagged", "faster": "faster"}.get(state, "within")
                        mark = {"slow": "&#x2717; ", "faster": "&#x25b2; "}.get(state, "")
                        out.append(f'<td class="{css}">{mark}{ratio:.3f}</td>')
                out.append("</tr>")
            out.append("</table>")
            self.sections.insert(0, f"<section><h3>{html.escape(title)}</h3>\n"
                                 "<p>Each run's rate over the fleet's median (or the baseline), "
                                 "the worst run first; &#x2717; marks one slower than the band (a failure), &#x25b2; "
                                 "one faster than it (worth a look, no failure).</p>\n"
                                 + "\n".join(out) + "\n</section>")

    def tasks_section(self, table):
        headers, rows, flagged = table
        out = ['<table class="data tasks"><tr>'] + [f"<th>{html.escape(h)}</th>"
                                                   for h in headers] + ["</tr>"]
        for bad, cells in rows:
            out.append(f'<tr class="{"flagged" if bad else "within"}">'
                       + "".join(f"<td>{html.escape(str(c))}</td>" for c in cells) + "</tr>")
        out.append("</table>")
        self.sections.insert(0, "<section><h3>Fleet tasks</h3>\n<p>Each task the scheduler ran, "
                             f"{len(flagged)} of {len(rows)} failed or missing (first, marked); "
                             "the others' figures are in the tables below.</p>\n"
                             + "\n".join(out) + "\n</section>")

    def memory_section(self, i, doc):
        """A run's counted memory requests (--memory-counts): a row per kernel, its worst sites
        first."""
        counted = [m for m in measured(doc) if m.get("memory")]
        if not counted:
            return
        rows = []
        for m in counted:
            c = m["memory"]
            worst = "; ".join(
                f"{s['file']}:{s['line']} {s['op']} {s['array']}: "
                + (f"{s['wavefronts_per_request']:.2f} wavefronts" if s["space"] == "shared"
                   else f"{s['sectors_per_request']:.2f} sectors (fewest "
                        f"{s['fewest_sectors_per_request']:.2f})")
                for s in c["sites"][:3])
            rows.append((label_of(m), c["n"], c["global_load_sectors_per_request"],
                         c["global_load_fewest_sectors_per_request"],
                         c["global_store_sectors_per_request"],
                         c["shared_load_wavefronts_per_request"],
                         c["shared_store_wavefronts_per_request"], worst))
        model = counted[0]["memory"]["model"]
        self.sections.append(
            f"<section><h3>Run {i}: memory requests as a GPU would serve them</h3>\n"
            f"<p>Counted under Oclgrind ({html.escape(model)} model), each kernel once at its "
            "smallest N, its first and last work-groups: requests as the kernel's source makes "
            "them, per warp of 32 threads. No GPU was used.</p>\n"
            + table(["algorithm", "N", "global load sectors per request", "fewest",
                     "global store sectors per request", "shared load wavefronts per request",
                     "shared store wavefronts per request", "worst sites"], rows,
                    f"memory-{i}") + "\n</section>")

    def cache_section(self, i, doc):
        """A run that took its GPU measurements both hot and cold (--cache=both): each
        algorithm's hot and cold medians side by side, the cold over the hot, and whether their
        samples' ranges are apart."""
        pairs = cold_beside_hot(doc)
        if not pairs:
            return
        rows = []
        for hot, cold, field in pairs:
            h, c = hot[f"{field}_ms_median"], cold[f"{field}_ms_median"]
            apart = (cold[f"{field}_ms_min"] > hot[f"{field}_ms_max"]
                     or cold[f"{field}_ms_max"] < hot[f"{field}_ms_min"])
            rows.append((label_of(hot), "kernel only" if field == "kernel" else "end to end",
                         h, c, c / h if h else None, "yes" if apart else "no"))
        flush = doc["run"].get("cache_flush") or {}
        self.sections.append(
            f"<section><h3>Run {i}: cold beside hot</h3>\n"
            "<p>Each GPU measurement taken twice in one run: hot (the cache as the earlier "
            "samples left it) and cold (the device's cache flushed before each launch, with "
            f"{flush.get('bytes', 0) / (1 << 20):.1f} MiB, outside the times). A ratio above 1 "
            "is what the cache gave the hot samples.</p>\n"
            + table(["algorithm", "time", "hot median ms", "cold median ms", "cold / hot",
                     "ranges apart"], rows, f"cache-{i}") + "\n</section>")

    def facts(self, docs):
        rows = []
        for i, doc in enumerate(docs, 1):
            r = doc["run"]
            verdicts = [m["verdict"] for m in doc["measurements"] if m.get("verdict")]
            verdict = (f"{verdicts.count('ok')} ok, {verdicts.count('wrong')} wrong"
                       if verdicts else "not verified")
            c = r.get("ceilings")
            ceilings = (f"integer {c['integer_gops']:.4g} GOP/s, global {c['global_gbps']:.4g} "
                        f"GB/s, shared {c['shared_gbps']:.4g} GB/s" if c else "-")
            rows.append((i, os.path.basename(doc.path), r["device"], r["backend"],
                         r.get("driver_version") or r.get("driver_cuda_version") or "-",
                         r["date"], r["n"], r["seed"], r["repeat"], verdict,
                         "; ".join(badges(doc)) or "none", ceilings,
                         r.get("host_name") or "-", labels_of(doc) or "-", clock_of(doc)))
        details = []
        for i, doc in enumerate(docs, 1):
            lines = list(dict.fromkeys(prefixless(w) for w in warnings(doc)))
            if lines:
                details.append(f"<li>run {i}<ul>" + "".join(
                    f"<li>{html.escape(w)}</li>" for w in lines) + "</ul></li>")
        listing = (f"<details><summary>every warning</summary><ul>{''.join(details)}</ul>"
                   "</details>\n" if details else "")
        self.sections.insert(0, "<section><h3>Runs</h3>\n" + table(
            ["run", "file", "device", "backend", "driver", "date", "N", "seed", "repeats",
             "verdicts", "warnings", "ceilings", "host", "labels", "clock MHz"], rows,
            "facts") + "\n" + listing + "</section>")

    def write(self, docs, fleet=False):
        """The page: the answer first, said once (a sentence per run, or one for a fleet), then
        the sections."""
        self.facts(docs)
        answer = fleet_headline(docs) if fleet and len(docs) > 1 else "".join(
            run_headline(i, doc) for i, doc in enumerate(docs, 1))
        self.sections.insert(0, '<section class="answer">' + answer + "</section>\n" + GUIDE)
        page = [
            "<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\">",
            "<title>matmul-bench report</title>",
            "<style>body{font-family:sans-serif;max-width:72em;margin:1em auto}"
            "table{border-collapse:collapse;font-size:80%;margin:.5em 0}"
            # A table wider than the page scrolls within its own box, the page stays its width.
            "table.data{display:block;overflow-x:auto;max-width:100%}"
            "img{max-width:100%;height:auto}.answer p{font-size:110%;margin:.3em 0}"
            "td,th{border:1px solid #ccc;padding:2px 6px}.missing{color:#b00}"
            ".flagged{background:#fdd;font-weight:bold}.faster{background:#dfd}</style>",
            # Says on the page (and to a test) whether every chart could be loaded.
            "<script>window.addEventListener('load',function(){var im=document.images,ok=0;"
            "for(var i=0;i<im.length;i++){if(im[i].complete&&im[i].naturalWidth>0)ok++;else "
            "im[i].insertAdjacentHTML('afterend','<p class=\"missing\">missing chart: '+"
            "im[i].getAttribute('src')+'</p>');}"
            "document.body.setAttribute('data-images',im.length);"
            "document.body.setAttribute('data-images-loaded',ok);"
            # And whether the page fits its window: charts shown at their own size (none shrunk
            # to fit, where its text would be too small to read) and no sideways scrolling.
            "var shrunk=[];for(var i=0;i<im.length;i++){if(im[i].clientWidth<"
            "im[i].getAttribute('width')-1)shrunk.push(im[i].getAttribute('src'));}"
            "document.body.setAttribute('data-shrunk',shrunk.join(' '));"
            "document.body.setAttribute('data-page-width',document.documentElement.scrollWidth);"
            "document.body.setAttribute('data-window-width',window.innerWidth);});</script>",
            "</head><body>", f"<h1>matmul-bench report: {len(docs)} run(s)</h1>",
            *self.sections, "</body></html>", ""]
        with open(os.path.join(self.directory, "index.html"), "w") as f:
            f.write("\n".join(page))


GUIDE = """<details><summary>How to read this report</summary>
<p><b>The bars</b> of each run give every algorithm's rate in GOP/s (2·N³ operations over its
time), fastest first: the solid bar from the kernel's own time, the hatched one end to end
(allocation, upload, kernel, download, release), with the fastest and slowest sample as
whiskers. The kernel ladder's kernels stand on a grey band. A dotted line is the device's
measured integer peak, when the run measured it; when it stands far above the bars it is named
at the top instead. The runs of one device at one N share one y-axis.</p>
<p><b>The scaling chart</b> follows each algorithm over the sizes run on one device: a line
that falls as N grows has outgrown a cache or its share of the device.</p>
<p><b>The device comparison</b> sets the devices side by side at one N, the algorithm's colour
as everywhere, one hatch per device.</p>
<p><b>The memory levels</b> are the plateaus of a working-set sweep: bandwidth against the
working set, each plateau named for the cache (or memory) that holds it; a level no plateau
showed is named as not measured.</p>
<p><b>The roofline</b> places each kernel by its operations per byte asked of the first level
(every global and shared word per multiply-add: counted under Oclgrind where the run counted
them, from its traffic model otherwise) against its kernel-only rate. Every level's bandwidth
is a roof over that axis, under the integer peak (solid grey; the data sheet's dotted): a
kernel lies under the highest roof, and the roof that binds it is the lowest one above it.
Points that would cover each other are set a few pixels apart; the table under the chart has
the exact figures. A run written before the sweep keeps the global and shared panels of its
own figures.</p>
</details>
"""

def run_headline(i, doc):
    """A run's sentence, with its fastest kernel and rate for whoever checks them."""
    text, best, value = headline(doc)
    if not text:
        return ""
    return (f'<p class="headline" data-run="{i}" data-fastest="{html.escape(label_of(best))}" '
            f'data-gops="{value!r}">{html.escape(text)}</p>')


def fleet_headline(docs):
    """A fleet's one sentence: its runs, the kernel fastest on most of them, and that kernel's
    rates over the runs."""
    fastest = {}
    for doc in docs:
        _, best, value = headline(doc)
        if best is not None:
            fastest.setdefault(label_of(best), []).append(value)
    if not fastest:
        return ""
    label, values = max(fastest.items(), key=lambda kv: len(kv[1]))
    sizes = sorted({doc["run"]["n"] for doc in docs})
    text = (f"A fleet of {len(docs)} runs at N = {', '.join(map(str, sizes))}: the fastest is "
            f"{label} on {len(values)} of them, at {min(values):.4g} to {max(values):.4g} GOP/s "
            f"(median {statistics.median(values):.4g}); the fleet table below sets every run "
            "against the others.")
    return (f'<p class="headline fleet" data-runs="{len(docs)}" data-fastest='
            f'"{html.escape(label)}">{html.escape(text)}</p>')


def make_report(paths, directory, fleet_band=None, baseline_paths=(), default_folder=False,
                tasks_path=None):
    paths = distinct(paths)
    docs = [load(p) for p in paths]
    baselines = [load(p) for p in distinct(baseline_paths)]
    output_folder(directory, default_folder)
    report = Report(directory)
    tops = shared_tops(docs)
    for i, doc in enumerate(docs, 1):
        report.run_chart(i, doc, tops[i - 1])
    report.scaling_charts(docs)
    report.device_charts(docs)
    for i, doc in enumerate(docs, 1):
        report.sweep_chart(i, doc)
        report.roofline_chart(i, doc)
        report.space_maps(i, doc)
        report.cache_section(i, doc)
        report.memory_section(i, doc)
    flagged, faster = [], []
    if fleet_band is not None:
        tables, flagged, faster = fleet(docs, fleet_band, baselines)
        report.fleet_sections(tables)
    if tasks_path is not None:
        table = tasks_table(load_tasks(tasks_path), docs_by_basename(paths, docs))
        report.tasks_section(table)
        flagged = table[2] + flagged
    report.write(docs, fleet=fleet_band is not None)
    print(os.path.join(directory, "index.html"))
    for line in flagged:
        print(f"tools/report: flagged: {line}", file=sys.stderr)
    for line in faster:
        print(f"tools/report: faster: {line}", file=sys.stderr)
    return 1 if flagged else 0
