#!/usr/bin/env python3
"""Prints which folders of src/ include which, and fails on a cycle or on a
layer whose includes and links differ.

A folder is a layer (src/platform/ui counts as its own); an edge A -> B means
some file in A includes a header of B. The layers must form no cycle, and
each layer's LAYERS in CMakeLists.txt must name exactly the layers its files
include: one it includes without linking builds only by the grace of another
link, and one it links without including is a dependency nothing uses.
"""
import os
import re
import sys

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
ROOT = os.path.join(TOP, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LAYER = re.compile(r"^\s*lorvey_layer\(([^)]*)\)", re.M)
KEYWORDS = {"SOURCES", "LAYERS", "LIBS"}


def folder_of(path):
    return os.path.dirname(path) or "."


def graph():
    edges = {}
    for base, _, files in os.walk(ROOT):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            here = folder_of(os.path.relpath(os.path.join(base, name), ROOT))
            with open(os.path.join(base, name), encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(ROOT, target)):
                    continue  # a generated header or one beside the file
                there = folder_of(target)
                if there != here:
                    edges.setdefault(here, {}).setdefault(there, set()).add(name)
    return edges


def layers():
    """Folder -> the folders of the layers it links, from CMakeLists.txt."""
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        text = re.sub(r"#.*", "", f.read())
    folder_by_name, links = {}, {}
    for call in LAYER.findall(text):
        words = call.split()
        name, folder, part, linked = words[0], words[1], None, []
        for word in words[2:]:
            if word in KEYWORDS:
                part = word
            elif part == "LAYERS":
                linked.append(word)
        folder_by_name[name] = folder
        links[folder] = linked
    return {folder: {folder_by_name[n] for n in linked} for folder, linked in links.items()}


def link_faults(edges, linked):
    faults = []
    for folder in sorted(set(edges) | set(linked)):
        if folder not in linked:
            faults.append(f"{folder}/ is no layer of CMakeLists.txt")
            continue
        included = edges.get(folder, {})
        for there in sorted(set(included) - linked[folder]):
            faults.append(f"{folder} includes {there} without linking it, in {', '.join(sorted(included[there]))}")
        for there in sorted(linked[folder] - set(included)):
            faults.append(f"{folder} links {there} but includes none of its headers")
    return faults


def cycles(edges):
    found, state = [], {}

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == 1:
                found.append(path[path.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    return found


def main():
    edges = graph()
    for here in sorted(edges):
        print(f"{here} -> {', '.join(sorted(edges[here]))}")
    loops = cycles(edges)
    for loop in loops:
        steps = " -> ".join(loop)
        print(f"cycle: {steps}", file=sys.stderr)
        for a, b in zip(loop, loop[1:]):
            print(f"  {a} -> {b} in {', '.join(sorted(edges[a][b]))}", file=sys.stderr)
    faults = link_faults(edges, layers())
    for fault in faults:
        print(f"layers: {fault}", file=sys.stderr)
    return 1 if loops or faults else 0


if __name__ == "__main__":
    sys.exit(main())
