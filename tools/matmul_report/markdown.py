"""The benchmarks' figures in the project's markdown files: a block between two markers, or one
section among others below a marker, rewritten in place; everything else stays as it is."""
import os
import subprocess


def _read(path):
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def replace_block(path, begin, end, block):
    """Puts block (which starts with begin and ends with end) where the last one stood, or at the
    end of the file."""
    old = _read(path)
    if begin in old and end in old:
        new = old[:old.index(begin)] + block + old[old.index(end) + len(end):]
    else:
        new = old.rstrip("\n") + ("\n\n" if old.strip() else "") + block + "\n"
    with open(path, "w") as f:
        f.write(new)


def replace_head(path, marker, text):
    """Puts text above marker, in place of whatever stood there; what follows marker stays."""
    old = _read(path)
    kept = "\n" + old[old.index(marker):] if marker in old else ""
    with open(path, "w") as f:
        f.write(text + kept)


def replace_section(path, marker, heading, section):
    """Below marker, puts section (which starts with heading) in place of the section of that
    heading, or after the others; the other sections below marker stay."""
    old = _read(path)
    if marker not in old:
        old = old.rstrip("\n") + "\n\n" + marker + "\n"
    head, kept = old.split(marker, 1)
    if heading in kept:
        before, after = kept.split(heading, 1)
        rest = after.split("\n## ", 1)
        kept = before + ("\n## " + rest[1] if len(rest) > 1 else "")
    with open(path, "w") as f:
        f.write(head + marker + kept.rstrip("\n") + "\n\n" + section)


def provenance(root):
    """Where a benchmark's figures come from, for the block that holds them: this machine's
    processor model (from /proc/cpuinfo) and the checkout's short revision."""
    model = "an unnamed processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    revision = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    return model, revision
