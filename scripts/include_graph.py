#!/usr/bin/env python3
"""Prints the include graph between the plug-in folders and app/, and fails on a layering fault.

A node of app/ is a header with its source of the same name (app/edit_page.h and .cpp); a source
without a header of its own belongs to the first app/ header it includes, so such a source names
the header it implements first. The plug-in folders are one node each.

Faults (exit code 1, each printed):
  - a circle among the app/ nodes;
  - a plug-in folder that includes an app/ header outside the contracts (app/contracts/);
  - a contracts file that includes an app/ header outside the contracts;
  - a lower folder (core, formats, algorithms, platform, ui, app) that includes a plug-in folder;
    only app/main.cpp, the program's entry, assembles them.

Usage: scripts/include_graph.py [--quiet] [ROOT]
"""
import os
import re
import sys

PLUGIN_FOLDERS = ["dialogs", "tools", "output", "masking", "album"]
LOWER_FOLDERS = ["core", "formats", "algorithms", "platform", "ui", "app"]
CONTRACTS = "app/contracts/"
ENTRY = "app/main.cpp"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".cpp")


def project_files(root, folder):
    base = os.path.join(root, folder)
    for directory, _, names in os.walk(base):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def includes_of(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        return INCLUDE.findall(source.read())


def app_node(root, path, includes):
    stem = path.rsplit(".", 1)[0]
    if path.endswith(".h") or os.path.exists(os.path.join(root, stem + ".h")):
        return stem
    for name in includes:
        if name.startswith("app/") and name.endswith(".h"):
            return name[:-2]
    return stem


def circles(graph):
    """Strongly connected components with more than one node (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in graph:
                    continue
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main(argv):
    quiet = "--quiet" in argv
    rest = [a for a in argv if a != "--quiet"]
    root = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = []

    graph = {}
    for path in project_files(root, "app"):
        if path == ENTRY:
            continue
        included = includes_of(root, path)
        node = app_node(root, path, included)
        edges = graph.setdefault(node, set())
        for name in included:
            if not name.startswith("app/"):
                continue
            target = name.rsplit(".", 1)[0]
            graph.setdefault(target, set())
            if target != node:
                edges.add(target)
            if path.startswith(CONTRACTS) and not name.startswith(CONTRACTS):
                faults.append(f"{path} is a contract but includes {name}")

    folder_uses = {}
    for folder in PLUGIN_FOLDERS:
        uses = folder_uses.setdefault(folder, {})
        for path in project_files(root, folder):
            for name in includes_of(root, path):
                if not name.startswith("app/"):
                    continue
                uses[name] = uses.get(name, 0) + 1
                if not name.startswith(CONTRACTS):
                    faults.append(f"{path} includes {name}, outside the contracts")

    for folder in LOWER_FOLDERS:
        for path in project_files(root, folder):
            if path == ENTRY:
                continue
            for name in includes_of(root, path):
                if name.split("/", 1)[0] in PLUGIN_FOLDERS:
                    faults.append(f"{path} includes {name}: a lower folder never includes a plug-in folder")

    for component in circles(graph):
        faults.append("include circle in app/: " + " <-> ".join(component))

    if not quiet:
        print("Plug-in folders -> app/ headers (includes):")
        for folder in PLUGIN_FOLDERS:
            uses = folder_uses[folder]
            listed = ", ".join(f"{name[4:]} {count}" for name, count in sorted(uses.items())) or "none"
            print(f"  {folder}: {listed}")
        print("app/ nodes -> app/ nodes:")
        for node in sorted(graph):
            if graph[node]:
                print(f"  {node[4:]} -> " + ", ".join(t[4:] for t in sorted(graph[node])))
    for fault in faults:
        print("FAULT: " + fault)
    print(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
