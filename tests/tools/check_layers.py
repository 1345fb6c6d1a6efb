#!/usr/bin/env python3
"""Checks that every source folder includes only the folders below it:
the layers of the program point one way; and that nothing but the console
writes to standard output or standard error.

    check_layers.py SRC_DIR
"""

import pathlib
import re
import sys

# Each folder and the folders it may include, besides itself.
ALLOWED = {
    "system": set(),
    "io": {"system"},
    "crypt": {"io", "system"},
    "compress": {"io", "system"},
    "arcdir": {"io", "system"},
    "archive": {"arcdir", "compress", "io", "system"},
    "select": {"archive", "arcdir", "crypt", "io", "system"},
    "front": {"select", "archive", "arcdir", "compress", "crypt", "io", "system"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/', re.MULTILINE)

# The console alone writes for the user.
CONSOLE = {"io/console.h", "io/console.cpp"}
OUTPUT = re.compile(r"\b(?:printf|vprintf|fprintf|vfprintf|puts|fputs|putchar|fputc|putc|fwrite|perror)\s*\("
                    r"|\bstd(?:out|err)\b|\bstd::c(?:out|err|log)\b|\bwrite\s*\(\s*[12]\s*,")


def main():
    src = pathlib.Path(sys.argv[1])
    faults = []
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for folder in sorted(folders - set(ALLOWED)):
        faults.append(f"{folder}/: a folder without a place in the layers")
    for folder, allowed in ALLOWED.items():
        for path in sorted((src / folder).glob("*")):
            text = path.read_text(encoding="utf-8")
            for used in INCLUDE.findall(text):
                if used != folder and used not in allowed:
                    faults.append(f"{folder}/{path.name} includes {used}/")
            if f"{folder}/{path.name}" not in CONSOLE:
                for number, line in enumerate(text.splitlines(), 1):
                    if OUTPUT.search(line):
                        faults.append(f"{folder}/{path.name}:{number} writes past the console")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
