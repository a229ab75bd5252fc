#!/usr/bin/env python3
"""Prints which folders of src/ include which, and fails on a cycle.

A folder is a layer (src/platform/ui counts as its own); an edge A -> B means
some file in A includes a header of B. The layers must form no cycle.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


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
    return 1 if loops else 0


if __name__ == "__main__":
    sys.exit(main())
