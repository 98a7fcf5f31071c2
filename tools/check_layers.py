#!/usr/bin/env python3
"""Checks that the folders of src/ form a ladder: a folder includes only from itself and the
folders below it. Prints each include that climbs or leaves the ladder as FILE:LINE: INCLUDE
and exits 1; exits 0 when there is none. Tests and tools may include anything.

    python3 tools/check_layers.py [SRC]

The ladder is written once, here; changing the architecture is one edit of LADDER.
"""
import os
import re
import sys

# Top first. A folder may use itself and every rung below its own; folders on one rung do
# not use each other. A subfolder belongs to its top folder (platform/win32 is platform).
LADDER = [
    ["frame"],                           # the host's binary interface
    ["driver"],                          # what the host's methods do
    ["operations"],                      # the card operations, the runner, the slip
    ["terminal", "journal", "windows"],  # the terminal link, the journal, the cashier's texts
    ["core"],                            # the driver's state, settings, card parameters
    ["platform"],                        # the Env, its system sides, windows and transports
    ["support"],                         # pure helpers and the product texts
]

SOURCE_SUFFIXES = (".h", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def rungs():
    return {folder: level for level, row in enumerate(LADDER) for folder in row}


def violations(src):
    """(path, line number, include, reason) for every include that breaks the ladder."""
    rung = rungs()
    found = []
    for directory, subdirectories, files in os.walk(src):
        subdirectories.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, name)
            folder = os.path.relpath(path, src).split(os.sep)[0]
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    used = included.split("/")[0] if "/" in included else folder
                    reason = judge(folder, used, rung)
                    if reason:
                        found.append((path, number, included, reason))
    return found


def judge(folder, used, rung):
    """Why the folder may not use the other one; empty when it may."""
    if folder not in rung:
        return f"{folder}/ is not on the ladder"
    if used == folder:
        return ""
    if used not in rung:
        return f"{used}/ is not on the ladder"
    if rung[used] <= rung[folder]:
        return f"{folder}/ may not use {used}/"
    return ""


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = argv[1] if len(argv) > 1 else os.path.join(root, "src")
    found = violations(src)
    for path, number, included, reason in found:
        print(f'{os.path.relpath(path)}:{number}: #include "{included}": {reason}')
    ladder = " > ".join("{" + ", ".join(row) + "}" if len(row) > 1 else row[0] for row in LADDER)
    if found:
        print(f"layers: {len(found)} include(s) against the ladder {ladder}")
        return 1
    print(f"layers: every include in {os.path.relpath(src)} follows {ladder}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
