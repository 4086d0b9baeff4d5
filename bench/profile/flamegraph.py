#!/usr/bin/python3
"""Writes a flame graph (SVG) of `perf script` output read from standard input.

    perf script -i perf.data | bench/profile/flamegraph.py "title" > out.svg

Each sample's stack is folded root first; a frame's width is its share of
the samples. Hovering a frame shows its name, samples and share.
"""
import html
import re
import sys
from collections import defaultdict

WIDTH, ROW, FONT = 1200, 16, 11
MIN_WIDTH = 1.0  # pixels; narrower frames (and their children) are left out
MAX_NAME = 160  # characters of a frame's name kept (templates run long)


def folded(lines):
    """Counts of stacks, each a tuple of frame names from the root."""
    counts = defaultdict(int)
    stack, in_sample = [], False
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            if stack:
                counts[tuple(reversed(stack))] += 1
            stack, in_sample = [], False
            continue
        if not line.startswith((" ", "\t")):
            in_sample = True  # the sample's header: comm pid time event
            stack = [line.split()[0]]
            continue
        if in_sample:
            m = re.match(r"\s*[0-9a-f]+\s+(.+?)(?:\s+\((.*)\))?$", line)
            if not m:
                continue
            name = m.group(1)
            if name == "[unknown]" and m.group(2):
                name = "[" + m.group(2).rsplit("/", 1)[-1] + "]"
            name = re.sub(r"\+0x[0-9a-f]+$", "", name)[:MAX_NAME]
            stack.insert(1, name)  # perf prints the leaf first
    if stack:
        counts[tuple(reversed(stack))] += 1
    # The process name went in first: keep it as the root.
    fixed = defaultdict(int)
    for s, n in counts.items():
        fixed[(s[-1],) + s[:-1]] += n
    return fixed


def tree(counts):
    root = {"n": 0, "kids": {}}
    for stack, n in counts.items():
        root["n"] += n
        node = root
        for frame in stack:
            node = node["kids"].setdefault(frame, {"n": 0, "kids": {}})
            node["n"] += n
    return root


def colour(name):
    h = sum(map(ord, name)) % 60
    return f"rgb({205 + h // 2},{80 + h * 2},{40 + h // 3})"


def svg(root, title):
    total = max(root["n"], 1)
    depth = [0]
    rects = []

    def walk(node, name, x, level):
        w = WIDTH * node["n"] / total
        if w < MIN_WIDTH:
            return
        depth[0] = max(depth[0], level)
        rects.append((name, x, level, w, node["n"]))
        for kid, child in sorted(node["kids"].items()):
            walk(child, kid, x, level + 1)
            x += WIDTH * child["n"] / total

    walk(root, "all", 0.0, 0)
    height = (depth[0] + 3) * ROW
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'font-family="monospace" font-size="{FONT}">',
           f'<text x="4" y="{ROW - 3}">{html.escape(title)} ({total} samples)</text>']
    for name, x, level, w, n in rects:
        y = height - (level + 1) * ROW
        label = html.escape(name)
        chars = int(w / (FONT * 0.6))
        shown = html.escape(name[:chars - 2] + "..") if len(name) > chars else label
        out.append(f'<g><title>{label} ({n} samples, {100 * n / total:.2f}%)</title>'
                   f'<rect x="{x:.1f}" y="{y}" width="{w:.1f}" height="{ROW - 1}" fill="{colour(name)}"/>')
        if chars >= 3:
            out.append(f'<text x="{x + 2:.1f}" y="{y + ROW - 4}">{shown}</text>')
        out.append('</g>')
    out.append('</svg>')
    return "\n".join(out)


if __name__ == "__main__":
    print(svg(tree(folded(sys.stdin)), sys.argv[1] if len(sys.argv) > 1 else "flame graph"))
