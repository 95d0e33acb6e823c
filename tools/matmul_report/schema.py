"""The fields of matmul-bench's JSON that the report and compare read, with their types: a file
whose field has another type, or lacks one that is needed, is refused in one line naming the
file and the field, before anything is drawn or written. Fields not listed are not read and may
hold anything; a field marked optional ("?name") may be missing.

A type is a word ("int", "whole", "count", "number", "positive", "str", "bool", "object"), a
list of one ("[positive]", empty or not), a nested object (a dict of its own fields), or
several joined by "|" ("null|positive")."""
import math

FIGURE = "null|positive"  # a summary of samples, null where they were not taken

LEVEL = {"name": "str", "measured": "bool", "samples": "whole", "from_bytes": "null|positive",
         "to_bytes": "null|positive", "gbps": "null|positive"}
SWEEP_POINT = {"bytes": "positive", "gbps": "positive"}
MEASURED_LEVEL = {**LEVEL, "from_bytes": "positive", "to_bytes": "positive", "gbps": "positive"}
ROOF = {"name": "str", "gbps": "null|positive", "gops": "null|positive"}
CEILINGS = {
    "integer_gops": "positive", "?theoretical_integer_gops": "null|positive",
    "?global_gbps": "null|positive", "?shared_gbps": "null|positive",
    "?levels": "null|[level]", "?sweep": "null|[sweep point]",
}
# A tiled scheme's point (--explore=vector-tile): its thread tile; its region R x S derived.
TILE = {"rows": "count", "vectors": "count", "width": "count", "unroll": "count",
        "chunk": "count"}
POINT = {"scheme": "str", "r": "count", "s": "count", "?chunk": "null|count",
         "?tile": "null|tile",
         "?member": "null|str", "?compile_ms": "null|number", "?from_cache": "null|bool"}
EXPLORED = {"scheme": "str", "r": "null|count", "s": "null|count", "?chunk": "null|count",
            "?tile": "null|tile",
            "?member": "null|str", "excluded": "null|str"}
EXPLORE = {"schemes": "[str]", "rows": "[count]", "columns": "[count]",
           "points": "[explored point]", "?chunks": "null|[count]", "?winners": "null|[winner]"}
WINNER = {"scheme": "str", "kernel": "str", "runner_up": "null|str", "tie": "bool"}
# A file written before the memory levels were measured has the first three only.
ROOFLINE = {"attainable_gops": "null|positive", "binding": "null|str", "fraction": "null|number",
            "?integer_peak_fraction": "null|number", "?data_sheet_fraction": "null|number",
            "?ops_per_byte": "null|positive"}
# With the levels (ops_per_byte given): the roofs and what the intensity was taken from.
CACHE_AWARE = {**ROOFLINE, "roofs": "[roof]", "words_from": "null|str",
               "binding_gops": "null|positive"}
MODEL = {"global_words_per_mad": "number", "shared_words_per_mad": "number",
         "global_ops_per_byte": "number", "shared_ops_per_byte": "number"}
MEMORY = {"?shared_load_wavefronts_per_request": "null|number",
          "?shared_store_wavefronts_per_request": "null|number",
          "?global_load_sectors_per_request": "null|number",
          "?global_store_sectors_per_request": "null|number",
          "?global_load_fewest_sectors_per_request": "null|number", "?sites": "null|[object]"}
# --gpu-view: the architectures of the run, and a measurement's kernel on each of them.
GPU_VIEW = {"archs": "[gpu arch]", "threads_per_block": "count"}
GPU_ARCH = {"name": "str"}
GPU_KERNEL = {"registers": "whole", "?resources_from": "null|str", "blocks_per_sm": "whole", "binding": "str",
              "occupancy": "fraction",
              "mix": {"per_multiply_add": {"instructions": "number", "shared_loads": "number"}},
              "estimate": {"pipe": "null|str", "share_of_peak": "null|number",
                           "multiply_adds_per_clock": "number"}}

RUN = {
    "program": "str", "schema_version": "int", "n": "count", "device": "str", "backend": "str",
    "date": "str", "seed": "int", "repeat": "count", "?host_name": "null|str",
    "?device_uuid": "null|str", "?driver_version": "null|str",
    "?driver_cuda_version": "null|str", "?warnings": "null|[str]",
    "?ceilings": "null|ceilings", "?explore": "null|explore", "?cache_flush": "null|object",
    "?thresholds": "null|object", "?labels": "null|object", "?scheduler": "null|object",
    "?interleave_rounds": "null|[[whole]]", "?verified_against": "null|str",
    "?gpu_view": "null|gpu view",
}
MEASUREMENT = {
    "label": "str", "algorithm": "null|int", "n": "count", "skipped": "null|str",
    "?failed": "null|str",
    "end_to_end_ms": "[positive]", "?kernel_ms": "null|[positive]", "?cpu_ms": "null|[number]",
    "?end_to_end_ms_median": FIGURE, "?end_to_end_ms_min": FIGURE,
    "?end_to_end_ms_max": FIGURE, "?kernel_ms_median": FIGURE,
    "?kernel_ms_min": FIGURE, "?kernel_ms_max": FIGURE,
    "?gops_end_to_end": FIGURE, "?gops_end_to_end_min": FIGURE,
    "?gops_end_to_end_max": FIGURE, "?gops_kernel": FIGURE,
    "?gops_kernel_min": FIGURE, "?gops_kernel_max": FIGURE,
    "?kernel": "null|str", "?cache": "null|cache", "?set": "null|str", "?slot": "null|int",
    "?verdict": "null|str", "?colour": "null|colour", "?sample_clock_mhz": "null|[number]",
    "?roofline": "null|roofline", "?point": "null|point", "?memory": "null|memory",
    "?model": "null|model", "?throttled_samples": "null|whole", "?gpu": "null|object",
}
DOCUMENT = {"run": "run", "measurements": "[measurement]"}

NAMED = {"level": LEVEL, "measured level": MEASURED_LEVEL, "sweep point": SWEEP_POINT,
         "roof": ROOF, "ceilings": CEILINGS, "point": POINT, "explored point": EXPLORED, "tile": TILE,
         "explore": EXPLORE, "winner": WINNER, "roofline": ROOFLINE,
         "cache-aware roofline": CACHE_AWARE, "model": MODEL, "memory": MEMORY, "run": RUN,
         "measurement": MEASUREMENT, "gpu view": GPU_VIEW, "gpu arch": GPU_ARCH,
         "gpu kernel": GPU_KERNEL}


class Mismatch(Exception):
    def __init__(self, where, expected, found):
        super().__init__(f"{where}: expected {expected}, found {found}")


def words(kind):
    return {"int": "a whole number", "count": "a whole number from 1",
            "whole": "a whole number from 0",
            "number": "a finite number", "positive": "a positive number",
            "fraction": "a number from 0 to 1", "str": "a string",
            "bool": "true or false", "object": "an object", "null": "null",
            "cache": '"hot" or "cold"', "colour": "a colour #rrggbb"}.get(
                kind, f"a list of {kind[1:-1]}s" if kind.startswith("[") else f"a {kind} object")


def found_as(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return f"{value!r}"
    if isinstance(value, str):
        return "a string" if len(value) > 40 else repr(value)
    return "a list" if isinstance(value, list) else "an object"


def _integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and \
        math.isfinite(value)


# The kinds of a single value, each a test of it.
SCALARS = {
    "null": lambda v: v is None,
    "int": _integer,
    "whole": lambda v: _integer(v) and v >= 0,
    "count": lambda v: _integer(v) and v >= 1,
    "number": _number,
    "positive": lambda v: _number(v) and v > 0,
    "fraction": lambda v: _number(v) and 0 <= v <= 1,
    "str": lambda v: isinstance(v, str),
    "bool": lambda v: isinstance(v, bool),
    "object": lambda v: isinstance(v, dict),
    "cache": lambda v: v in ("hot", "cold"),
    "colour": lambda v: isinstance(v, str) and len(v) == 7 and v.startswith("#"),
}


def fits_named(kind, value, where):
    """Whether value is an object of a named kind; raises Mismatch for a field of it."""
    if not isinstance(value, dict):
        return False
    for field, declared in NAMED[kind].items():
        name = field.lstrip("?")
        if name not in value:
            if field.startswith("?"):
                continue
            raise Mismatch(f"{where}.{name}", words(declared.split("|")[-1]),
                           "nothing (it is missing)")
        check(declared, value[name], f"{where}.{name}")
    return True


def fits(kind, value, where):
    """Whether value is of the one kind (no "|"); raises Mismatch from inside a list or object
    of that kind."""
    if kind in SCALARS:
        return SCALARS[kind](value)
    if kind.startswith("["):
        if not isinstance(value, list):
            return False
        for i, item in enumerate(value):
            check(kind[1:-1], item, f"{where}[{i}]")
        return True
    return fits_named(kind, value, where)


def check(declared, value, where):
    if isinstance(declared, dict):  # a nested object of its own fields
        if not isinstance(value, dict):
            raise Mismatch(where, "an object", found_as(value))
        for field, kind in declared.items():
            name = field.lstrip("?")
            if name in value:
                check(kind, value[name], f"{where}.{name}")
            elif not field.startswith("?"):
                raise Mismatch(f"{where}.{name}", "a value", "nothing (it is missing)")
        return
    kinds = declared.split("|")
    for kind in kinds:
        if fits(kind, value, where):
            return
    raise Mismatch(where, " or ".join(words(k) for k in kinds), found_as(value))


def check_summaries(m, place):
    """Samples come with their summaries, which the report shows as they are."""
    for kind in ("end_to_end_ms", "kernel_ms"):
        if not m.get(kind):
            continue
        for end in ("_median", "_min", "_max"):
            where = f"{place}.{kind}{end}"
            if kind + end not in m:
                raise Mismatch(where, "a positive number (its samples are given)",
                               "nothing (it is missing)")
            check("positive", m[kind + end], where)


def check_gpu(doc, m, place):
    """A kernel's GPU view is on the run's architectures."""
    archs = [a["name"] for a in (doc["run"].get("gpu_view") or {}).get("archs") or []]
    for arch, view in (m.get("gpu") or {}).items():
        if arch not in archs:
            raise Mismatch(f"{place}.gpu.{arch[:40]}", "an architecture of run.gpu_view",
                           "another")
        check("gpu kernel", view, f"{place}.gpu.{arch}")


def check_measurement(doc, m, place):
    check("measurement", m, place)
    if m.get("set") == "point":
        check("point", m.get("point"), f"{place}.point")
        explored(doc, m["point"], f"{place}.point")
    check_summaries(m, place)
    check_gpu(doc, m, place)
    roofline = m.get("roofline")
    if isinstance(roofline, dict) and roofline.get("ops_per_byte") is not None:
        check("cache-aware roofline", roofline, f"{place}.roofline")


def check_run_parts(doc):
    """The run's measured levels and its explored points."""
    ceilings = doc["run"].get("ceilings")
    for i, level in enumerate((ceilings or {}).get("levels") or []):
        if level["measured"]:
            check("measured level", level, f"run.ceilings.levels[{i}]")
    space = doc["run"].get("explore")
    for i, p in enumerate(space["points"] if isinstance(space, dict) else []):
        explored(doc, p, f"run.explore.points[{i}]")


def validate(doc):
    """Raises Mismatch, naming the field, when the document does not have the types the report
    reads."""
    check("run", doc.get("run"), "run")
    measurements = doc.get("measurements")
    if not isinstance(measurements, list):
        raise Mismatch("measurements", "a list of measurements", found_as(measurements))
    check_run_parts(doc)
    seen = {}
    for i, m in enumerate(measurements):
        label = m.get("label") if isinstance(m, dict) else None
        place = f"measurements[{i}]" + (f" ({label})" if isinstance(label, str) and
                                        len(label) <= 80 else "")
        check_measurement(doc, m, place)
        # One measurement per algorithm, cache and N: compare and the charts pair them so.
        at = (m["algorithm"], m.get("cache") or "hot", m["n"])
        if at in seen:
            raise Mismatch(place, "one measurement per algorithm, cache and N",
                           f"a second of measurements[{seen[at]}]'s")
        seen[at] = i


def explored(doc, point, where):
    """A measured point stands in the run's space: its scheme and chunk are one of the space's
    points, at an R and S (a tile's rows and vectors) within its ranges."""
    space = doc["run"].get("explore")
    if not isinstance(space, dict):
        raise Mismatch(where, "a point of run.explore", "no run.explore")
    tile = point.get("tile")
    for axis, along, field in (("r", "rows", "rows"), ("s", "vectors", "columns")):
        value, name = (tile[along], f"tile.{along}") if tile else (point[axis], axis)
        low, high = (space[field] + [None, None])[:2]
        if not (isinstance(low, int) and isinstance(high, int) and low <= value <= high):
            raise Mismatch(f"{where}.{name}", f"a value within run.explore.{field} {space[field]}",
                           found_as(value))
    at = (point["scheme"], point.get("chunk"))
    if not any((p["scheme"], p.get("chunk")) == at for p in space["points"]):
        raise Mismatch(f"{where}.scheme", "a scheme and chunk of run.explore.points",
                       f"{point['scheme']!r} with chunk {point.get('chunk')!r}")
