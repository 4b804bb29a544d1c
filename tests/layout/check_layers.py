#!/usr/bin/env python3
"""Checks the layer rule of ARCHITECTURE.md on a source tree: every #include "..." of a program
source and every link line of a library goes to its own folder or to a lower layer, and no two
source units (foo.h with foo.cpp) include each other, directly or round a longer loop.

    check_layers.py [--known FILE] [SOURCE_ROOT]
        prints one line per breach; exits 1 when there is one. With --known, the breaches
        listed in FILE (one a line, # comments) are expected: only a breach not listed, or a
        listed one no longer found, fails.
"""
import os
import re
import sys

# Folder -> rank. A folder may use its own files and any folder of a lower rank; folders of
# the same rank never use each other.
LAYERS = {
    "platform/base": 0,
    "platform/console": 1,
    "platform/files": 1,
    "platform/devices": 1,
    "pelmora": 2,
    "trovik/morse": 2,
    "trovik/net": 2,
    "trovik/keyer": 3,
    "trovik/ui": 4,
}
# May use anything; nothing in LAYERS may use them.
TEST_ONLY = ("platform/testing", "tests", "fuzz", "tools")
SOURCE_SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The LAYERS or TEST_ONLY folder `path` belongs to, the longest that matches; None if none."""
    best = None
    for folder in list(LAYERS) + list(TEST_ONLY):
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def is_test_file(path):
    """A unit test or its helpers, kept beside the code it tests: may use the stand-ins."""
    name = os.path.basename(path)
    stem = os.path.splitext(name)[0]
    return (stem.endswith("_test") or stem.endswith("_test_support") or stem.startswith("test_")
            or stem.endswith("_test_helpers") or stem.endswith("_fuzz"))


def allowed(user_folder, used_folder):
    if used_folder == user_folder:
        return True
    if used_folder in TEST_ONLY or used_folder is None:
        return False
    return LAYERS[used_folder] < LAYERS[user_folder]


def source_files(root):
    for top in sorted(set(f.split("/")[0] for f in list(LAYERS) + list(TEST_ONLY))):
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root)


def includes_of(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def include_breaches(root, files):
    breaches = []
    for path in files:
        user = folder_of(path)
        if user not in LAYERS or is_test_file(path):
            continue
        for included in includes_of(root, path):
            if is_test_file(included):
                breaches.append(f"{path}: includes the test file {included}")
            elif not allowed(user, folder_of(included)):
                breaches.append(f"{path}: includes {included}, which {user}/ may not use")
    return breaches


def unit_of(path):
    return os.path.splitext(path)[0]


def include_cycles(root, files):
    """Loops between units (a header with its .cpp), found as strongly connected components."""
    edges = {}
    present = set(files)
    for path in files:
        unit = unit_of(path)
        edges.setdefault(unit, set())
        for included in includes_of(root, path):
            if included in present and unit_of(included) != unit:
                edges[unit].add(unit_of(included))
    # Tarjan's algorithm, iterative so a deep tree cannot overflow the stack.
    index, low, on_stack, stack, cycles, counter = {}, {}, set(), [], [], [0]
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                elif child in on_stack:
                    low[unit] = min(low[unit], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[unit])
            if low[unit] == index[unit]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == unit:
                        break
                if len(component) > 1:
                    cycles.append("include cycle: " + " <-> ".join(sorted(component)))
    return cycles


ADD_LIBRARY = re.compile(r"add_library\(\s*(\w+)")
LINK = re.compile(r"target_link_libraries\(\s*(\w+)([^)]*)\)", re.DOTALL)


def link_breaches(root):
    """Each library's folder is where its add_library is; what it links must be allowed."""
    library_folder, links = {}, []
    for directory, subdirs, files in os.walk(root):
        subdirs[:] = sorted(d for d in subdirs if not d.startswith((".", "build")))
        if "CMakeLists.txt" not in files:
            continue
        folder = os.path.relpath(directory, root)
        with open(os.path.join(directory, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        for name in ADD_LIBRARY.findall(text):
            library_folder[name] = folder_of(folder) or folder
        for target, rest in LINK.findall(text):
            links.append((folder, target, rest.split()))
    breaches = []
    for folder, target, linked in links:
        user = library_folder.get(target)
        if user not in LAYERS:
            continue  # a program or a test: it may link anything
        for name in linked:
            used = library_folder.get(name)
            if used is not None and not allowed(user, used):
                breaches.append(f"{folder}/CMakeLists.txt: {target} links {name}, which {user}/ may not use")
    return breaches


def check(root):
    files = list(source_files(root))
    return include_breaches(root, files) + include_cycles(root, files) + link_breaches(root)


def read_known(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def main():
    args = sys.argv[1:]
    known = []
    if args[:1] == ["--known"]:
        known = read_known(args[1])
        args = args[2:]
    root = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "..")
    breaches = check(root)
    failed = False
    for line in breaches:
        if line not in known:
            print(line)
            failed = True
    for line in known:
        if line not in breaches:
            print(f"no longer found (delete it from the known list): {line}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
