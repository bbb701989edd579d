#!/usr/bin/python3
"""Checks that each target of ours includes only its own headers and those of what it links.

Every library of ours offers the top folder as its include directory, so the compiler finds
any header of ours from anywhere; this check keeps the layers that the link lines draw.

Usage: check-includes.py SOURCE_DIR MANIFEST, with the MANIFEST that configure writes
(write_include_layers in the top CMakeLists.txt).

The rule, for every file a target compiles and every file of ours that those include, however
indirectly (#include "..." found beside the including file or from the top):
- A file with an implementation beside it (name.h with name.cc) belongs to the targets that
  compile that implementation. A target may include it if it is one of them, or if it links
  one of them: directly, or through the public links of what it links (CMake's usage
  requirements; a static library's private link is not passed on).
- A header alone in its folder (no .cc of its name) may be included by the targets with a
  source in that folder or in the folder that holds it (a part's tests/ folder serves the
  tests beside the code as well), and by those that are, or link as above, a library with a
  source in that folder or below it.
"""

import os
import re
import sys

# Includes allowed in spite of the rule, as (including file, included file). An entry that no
# longer matches anything is reported, not failed, so that the fix of the include can land first.
ALLOWED = []

LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


class Target:
    def __init__(self, name, kind):
        self.name = name
        self.kind = kind
        self.dir = ""
        self.sources = []  # relative to the source folder, ours only
        self.links = []
        self.public = []


def read_manifest(path, root):
    targets = {}
    current = None
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "target":
                name, _, kind = value.partition(" ")
                current = targets[name] = Target(name, kind)
            elif key == "dir":
                current.dir = value
            elif key == "source":
                full = os.path.normpath(os.path.join(current.dir, value))
                rel = os.path.relpath(full, root)
                if not rel.startswith("..") and os.path.isfile(full):
                    current.sources.append(rel)
            elif key == "LINK_LIBRARIES":
                current.links.append(value)
            elif key == "INTERFACE_LINK_LIBRARIES":
                current.public.append(value)
    return targets


def visible_targets(target, targets):
    """The target and every target of ours whose headers it sees through its links."""
    seen = {target.name}
    todo = [d for d in target.links + target.public if d in targets]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        todo.extend(d for d in targets[name].public if d in targets)
    return seen


def includes_of(path, root, cache):
    if path not in cache:
        found = []
        with open(os.path.join(root, path), errors="replace") as f:
            for name in INCLUDE.findall(f.read()):
                for base in (os.path.dirname(path), ""):
                    rel = os.path.normpath(os.path.join(base, name))
                    if not rel.startswith("..") and os.path.isfile(os.path.join(root, rel)):
                        found.append(rel)
                        break
        cache[path] = found
    return cache[path]


def main():
    root, manifest = os.path.abspath(sys.argv[1]), sys.argv[2]
    targets = read_manifest(manifest, root)

    # Owners of a file: the targets compiling its implementation (same folder, same name).
    owners = {}
    for t in targets.values():
        for s in t.sources:
            owners.setdefault(os.path.splitext(s)[0], set()).add(t.name)

    def may_include(target, seen, path):
        stem = os.path.splitext(path)[0]
        if stem in owners:
            return bool(owners[stem] & seen)
        folder = os.path.dirname(path)
        if any(os.path.dirname(s) in (folder, os.path.dirname(folder)) for s in target.sources):
            return True
        for name in seen:
            t = targets[name]
            if t.kind in LIBRARY_TYPES and any(
                    os.path.dirname(s) == folder or os.path.dirname(s).startswith(folder + "/")
                    for s in t.sources):
                return True
        return False

    allowed = set(ALLOWED)
    cache = {}
    faults = []
    used = set()
    checked = 0
    for target in targets.values():
        seen = visible_targets(target, targets)
        done = set()
        todo = list(target.sources)
        while todo:
            path = todo.pop()
            if path in done:
                continue
            done.add(path)
            for inc in includes_of(path, root, cache):
                checked += 1
                if not may_include(target, seen, inc):
                    if (path, inc) in allowed:
                        used.add((path, inc))
                    else:
                        owner = owners.get(os.path.splitext(inc)[0])
                        owner = ", ".join(sorted(owner)) if owner else os.path.dirname(inc) + "/"
                        faults.append(f"{target.name}: {path} includes {inc} of {owner}, "
                                      "which it does not link")
                todo.append(inc)

    for entry in sorted(allowed - used):
        print(f"note: the allowed include {entry[0]} -> {entry[1]} is no longer needed")
    if checked == 0:
        print(f"no includes found: is {manifest} the manifest of {root}?")
        return 1
    for fault in sorted(set(faults)):
        print(fault)
    print(f"{len(targets)} targets, {checked} includes checked, {len(set(faults))} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
