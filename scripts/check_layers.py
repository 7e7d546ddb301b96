#!/usr/bin/env python3
"""Checks the include direction between the folders of src/.

Every `#include "folder/..."` line of a file under src/ is an edge from the file's folder to the
included folder. An edge is wrong when it points to a folder of a higher layer, and a set of folders
is wrong when its edges form a cycle (two folders of one layer including each other). A platform
backend folder (src/platform/<backend>/) may be included only by itself: everyone else reaches it
through platform/factory.h.

Usage: check_layers.py [SRC_DIR]. Prints every wrong edge with a file that makes it and exits 1 when
there is one; prints "layers: N files, N edges, no violation" otherwise.
"""

import os
import re
import sys

# Lower numbers sit lower; a folder may include from its own layer and from the ones below.
LAYERS = {
    "common": 0,
    "url": 1, "http": 1, "process": 1, "minisign": 1, "config": 1,
    "platform": 2,
    "runtime": 3, "window": 3, "update": 3,
    "startup": 4,
    "main.cc": 5,
}
# The backends of the platform layer: only the backend itself includes its headers.
BACKENDS = {"gtk", "cocoa"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".cc", ".cpp", ".mm", ".inc")


def folder_of(relative):
    """The folder a path inside src/ belongs to: its first component, or the file name at the top."""
    return relative.split("/", 1)[0]


def backend_of(relative):
    parts = relative.split("/")
    if len(parts) > 2 and parts[0] == "platform" and parts[1] in BACKENDS:
        return parts[1]
    return None


def scan(src):
    """Yields (file relative to src, line number, included path) for every quoted include."""
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        yield relative, number, m.group(1)


def check(src):
    problems = []
    edges = {}  # (from folder, to folder) -> first "file:line" that makes it
    files = set()
    for relative, number, included in scan(src):
        files.add(relative)
        where = f"src/{relative}:{number}"
        source = folder_of(relative)
        if "/" not in included:
            continue  # a generated header beside the build, or a file of the same folder
        target = folder_of(included)
        if target not in LAYERS or target == "main.cc":
            continue  # not a folder of src/ (tests/support, generated config headers, ...)
        if source not in LAYERS:
            problems.append(f"{where}: folder \"{source}\" has no layer; add it to scripts/check_layers.py")
            continue
        backend = backend_of(included)
        if backend and backend_of(relative) != backend:
            problems.append(f"{where}: {source} -> platform/{backend} (\"{included}\"): a backend is "
                            f"reached only through platform/factory.h")
        if source == target:
            continue
        edges.setdefault((source, target), where)
        if LAYERS[target] > LAYERS[source]:
            problems.append(f"{where}: {source} -> {target} (\"{included}\"): {target} is a layer above "
                            f"{source}")

    # Cycles among folders: any strongly connected set of more than one folder.
    graph = {}
    for (a, b) in edges:
        graph.setdefault(a, set()).add(b)
    for a, b in sorted(edges):
        if a < b and (b, a) in edges:
            problems.append(f"{edges[(a, b)]}: {a} -> {b} and {edges[(b, a)]}: {b} -> {a}: "
                            f"{a} and {b} include each other")
    for cycle in longer_cycles(graph):
        chain = " -> ".join(cycle + [cycle[0]])
        problems.append(f"cycle {chain}: " + ", ".join(edges[(cycle[i], cycle[(i + 1) % len(cycle)])]
                                                       for i in range(len(cycle))))
    return problems, len(files), len(edges)


def longer_cycles(graph):
    """Cycles of three or more folders, each reported once (starting at its smallest folder)."""
    found = []
    for start in sorted(graph):
        stack = [(start, [start])]
        while stack:
            node, path = stack.pop()
            for nxt in sorted(graph.get(node, ())):
                if nxt == start and len(path) > 2:
                    found.append(path)
                elif nxt not in path and nxt > start:
                    stack.append((nxt, path + [nxt]))
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    if not os.path.isdir(src):
        print(f"layers: no source folder {src}")
        return 1
    problems, files, edges = check(src)
    for p in problems:
        print(p)
    if problems:
        print(f"layers: {len(problems)} violation(s) in {files} files")
        return 1
    print(f"layers: {files} files, {edges} edges, no violation")
    return 0


if __name__ == "__main__":
    sys.exit(main())
