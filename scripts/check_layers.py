#!/usr/bin/env python3
"""Checks the include direction between the folders of src/.

The build already keeps the layers (each library sees only the include roots of what it links); this
check is the backstop for what a compiler lets through, and names the edge that breaks a rule. Every
include of a file under src/ is an edge from the file's folder to the included folder, in every
form: `#include "folder/x.h"` and `#include <folder/x.h>` from src/, `"../folder/x.h"` (or any path
with "." or "..") from the including file's own folder, `"tests/..."` from the repository's root. An
edge is wrong when it points to a folder of a higher layer, and a set of folders is wrong when its
edges form a cycle (two folders of one layer including each other). A platform backend folder
(src/platform/<backend>/) may be included only by itself: everyone else reaches it through
platform/factory.h. Test code (tests/, and the tests of src/, named *_test.cc) may be included only
by test code; test support lives in tests/support/, so a file of src/ named as test support used to
be (*_testing.h, *_test_support.h, *_fixture.h, *_helper.cc, *test_server.h, *test_data.*) is named
too. The real outside peers (`http::curl_client()`, `process::system_launcher()`) are chosen in
main.cc alone: a production file anywhere else that calls one (apart from its own folder, which
defines it) is named too, since it would pick a real peer past the one its caller handed down.

The system layer (src/system/, with the folder of each system's own calls, such as
src/system/linux/) sits below process, which uses it, as do update, startup and the GTK backend. A
system's folder is reached only through the headers of src/system/. Code outside it and outside the
Linux backend (gtk) includes no Linux-only header (<linux/...>, <sys/prctl.h>, <sys/syscall.h>, ...)
and names none of the Linux-only calls, flags and paths (pipe2, accept4, SOCK_CLOEXEC, O_PATH,
renameat2, openat2, /proc/, the distribution's /etc/ssl/, ...; comments aside): those belong behind
the system layer, so that another system is one folder away.

Usage: check_layers.py [SRC_DIR]. Prints every wrong edge with a file that makes it and exits 1 when
there is one; prints "layers: N files, N edges, no violation" otherwise.
"""

import os
import re
import sys

# Lower numbers sit lower; a folder may include from its own layer and from the ones below.
LAYERS = {
    "common": 0,
    "system": 1, "system/linux": 1, "system/macos": 1,
    "url": 2, "http": 2, "process": 2, "minisign": 2, "config": 2,
    "platform": 3, "peers": 3,
    "runtime": 4, "window": 4, "update": 4,
    "startup": 5,
    "main.cc": 6,
}
# The backends of the platform layer: only the backend itself includes its headers.
BACKENDS = {"gtk", "cocoa"}
# Each system's own calls (folders of system/): reached only through system/'s headers.
SYSTEMS = {"linux", "macos"}
# Where Linux-only headers and calls may appear: the Linux system folder and the Linux backend.
LINUX_FOLDERS = ("system/linux/", "platform/gtk/")
LINUX_HEADERS = re.compile(
    r"^(linux/.*|sys/(prctl|syscall|epoll|inotify|eventfd|signalfd|timerfd|sysmacros|sendfile|vfs|"
    r"statfs|fsuid|personality|fanotify|sysinfo|klog)\.h|mntent\.h|pty\.h|features\.h|gnu/.*)$")
LINUX_NAMES = re.compile(
    r"\b(pipe2|accept4|dup3|SOCK_CLOEXEC|SOCK_NONBLOCK|O_PATH|O_TMPFILE|renameat2|openat2|"
    r"RENAME_EXCHANGE|RENAME_NOREPLACE|RESOLVE_BENEATH|prctl|close_range|memfd_create|"
    r"SYS_\w+|epoll_\w+|inotify_\w+)\b|/proc/|/etc/ssl/")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
TEST_STEMS = ("_test",)
# How test support in src/ used to be named: it belongs under tests/support/ now.
SUPPORT_NAMES = re.compile(r"(_testing|_test_support|_fixture|_fixtures|_helper|test_server|test_data)$")
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".cc", ".cpp", ".mm", ".inc")
# The functions that give the real outside peers, and the folder that defines each.
REAL_PEERS = {"curl_client": "http", "system_launcher": "process"}
REAL_PEER_CALL = re.compile(r"\b(" + "|".join(REAL_PEERS) + r")\s*\(")


def is_test_code(relative):
    """True for files that exist only for tests: anything outside src/ and the tests in it."""
    if relative.startswith("../"):
        return relative.startswith("../tests/")
    stem = os.path.splitext(os.path.basename(relative))[0]
    return stem.endswith(TEST_STEMS)


def resolve(relative, included, quoted):
    """The included file as a path relative to src/ ("../tests/..." outside it), or None for a
    header that is not the project's (a system or library header, a generated header, or a file of
    the same folder named without its folder)."""
    parts = included.split("/")
    if quoted and ("." in parts or ".." in parts):
        joined = os.path.normpath(os.path.join(os.path.dirname(relative), included))
        return joined.replace(os.sep, "/")
    if parts[0] == "tests":
        return "../" + included
    if len(parts) < 2 or parts[0] not in LAYERS:
        return None
    return included


def folder_of(relative):
    """The folder a path inside src/ belongs to: its first component, or the file name at the top;
    each system's folder under system/ counts as a folder of its own."""
    parts = relative.split("/")
    if len(parts) > 2 and parts[0] == "system" and parts[1] in SYSTEMS:
        return "system/" + parts[1]
    return parts[0]


def backend_of(relative):
    parts = relative.split("/")
    if len(parts) > 2 and parts[0] == "platform" and parts[1] in BACKENDS:
        return parts[1]
    return None


def system_of(relative):
    parts = relative.split("/")
    if len(parts) > 2 and parts[0] == "system" and parts[1] in SYSTEMS:
        return parts[1]
    return None


def split_line(line, in_comment):
    """The code of a line with its string and character literals taken out, the literals' texts,
    and whether a /* comment is still open at its end. Comments count as neither."""
    code, literals, i = [], [], 0
    while i < len(line):
        if in_comment:
            end = line.find("*/", i)
            if end < 0:
                return "".join(code), literals, True
            i, in_comment = end + 2, False
        elif line.startswith("//", i):
            break
        elif line.startswith("/*", i):
            i, in_comment = i + 2, True
        elif line[i] in "\"'":
            quote, j, text = line[i], i + 1, []
            while j < len(line) and line[j] != quote:
                text.append(line[j:j + 2] if line[j] == "\\" else line[j])
                j += 2 if line[j] == "\\" else 1
            literals.append("".join(text))
            code.append(" ")
            i = j + 1
        else:
            code.append(line[i])
            i += 1
    return "".join(code), literals, in_comment


def source_files(src):
    """Yields (path, path relative to src) for every source file, in a stable order."""
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(root, name)
                yield path, os.path.relpath(path, src).replace(os.sep, "/")


def linux_only_uses(src):
    """Yields (file, line number, what) for every Linux-only header or name in production code
    outside the folders that may hold them."""
    for path, relative in source_files(src):
        if relative.startswith(LINUX_FOLDERS) or is_test_code(relative):
            continue
        in_comment = False
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = None if in_comment else INCLUDE.match(line)
                if m:
                    if m.group(2) and LINUX_HEADERS.match(m.group(2)):
                        yield relative, number, f"<{m.group(2)}>"
                    continue
                code, literals, in_comment = split_line(line, in_comment)
                found = LINUX_NAMES.search(code) or LINUX_NAMES.search(" ".join(literals))
                if found:
                    yield relative, number, found.group(0)


def real_peer_choices(src):
    """Problems for each call of a real peer's function in production code outside main.cc and the
    folder that defines it. Comments and literals are not read."""
    problems = []
    for path, relative in source_files(src):
        if relative == "main.cc" or is_test_code(relative):
            continue
        in_comment = False
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                code, _, in_comment = split_line(line, in_comment)
                for m in REAL_PEER_CALL.finditer(code):
                    if folder_of(relative) != REAL_PEERS[m.group(1)]:
                        problems.append(f"src/{relative}:{number}: {m.group(1)}() chooses a real peer; "
                                        f"only main.cc does, everything else takes the Peers it is given")
    return problems


def scan(src):
    """Yields (file relative to src, line number, included path, quoted) for every include."""
    for path, relative in source_files(src):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m:
                    quoted = m.group(1) is not None
                    yield relative, number, m.group(1) if quoted else m.group(2), quoted


def check(src):
    problems = []
    edges = {}  # (from folder, to folder) -> first "file:line" that makes it
    files = set()
    for relative, number, written, quoted in scan(src):
        files.add(relative)
        where = f"src/{relative}:{number}"
        source = folder_of(relative)
        included = resolve(relative, written, quoted)
        if included is None:
            continue
        if is_test_code(included) and not is_test_code(relative):
            problems.append(f"{where}: \"{written}\" is test code, included by a production file")
            continue
        if included.startswith("../tests/"):
            continue  # test code including test support
        if included.startswith("../"):
            problems.append(f"{where}: \"{written}\" lies outside src/")
            continue
        target = folder_of(included)
        if target not in LAYERS or target == "main.cc":
            if target not in LAYERS and "/" in included:
                problems.append(f"{where}: \"{written}\" names no folder of src/")
            continue
        if source not in LAYERS:
            problems.append(f"{where}: folder \"{source}\" has no layer; add it to scripts/check_layers.py")
            continue
        backend = backend_of(included)
        if backend and backend_of(relative) != backend:
            problems.append(f"{where}: {source} -> platform/{backend} (\"{written}\"): a backend is "
                            f"reached only through platform/factory.h")
        system = system_of(included)
        if system and system_of(relative) != system:
            problems.append(f"{where}: {source} -> system/{system} (\"{written}\"): a system's own "
                            f"calls are reached only through the headers of system/")
        if source == target:
            continue
        edges.setdefault((source, target), where)
        if LAYERS[target] > LAYERS[source]:
            problems.append(f"{where}: {source} -> {target} (\"{written}\"): {target} is a layer above "
                            f"{source}")

    for _, relative in source_files(src):
        if SUPPORT_NAMES.search(os.path.splitext(os.path.basename(relative))[0]):
            problems.append(f"src/{relative}: test support belongs under tests/support/, in a test-only target")

    for relative, number, what in linux_only_uses(src):
        problems.append(f"src/{relative}:{number}: {what} is Linux-only: it belongs in system/linux, "
                        f"behind a header of system/")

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
    problems.extend(real_peer_choices(src))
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
