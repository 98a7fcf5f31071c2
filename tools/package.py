#!/usr/bin/env python3
"""Builds dist/OrvelaSmartPOS_<version>.zip, the archive the host platform's equipment
support installs: the four add-in libraries (Windows and Linux, x86-64 and x86) and the
manifest that names them, at its root.

The version is the driver's one version constant (src/support/product.h)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# (source, name in the archive, strip program for its debug information)
FILES = [("packaging/MANIFEST.XML", "MANIFEST.XML", None),
         ("dist/windows-x86_64/OrvelaSmartPOS_x64.dll", "OrvelaSmartPOS_x64.dll", "x86_64-w64-mingw32-strip"),
         ("dist/linux-x86_64/libOrvelaSmartPOS_x64.so", "libOrvelaSmartPOS_x64.so", "strip"),
         ("dist/windows-x86/OrvelaSmartPOS_x86.dll", "OrvelaSmartPOS_x86.dll", "i686-w64-mingw32-strip"),
         ("dist/linux-x86/libOrvelaSmartPOS_x86.so", "libOrvelaSmartPOS_x86.so", "i686-linux-gnu-strip")]


def driver_version(root):
    with open(os.path.join(root, "src", "support", "product.h"), encoding="utf-8") as f:
        match = re.search(r'kDriverVersion\[\]\s*=\s*u"([0-9.]+)"', f.read())
    if not match:
        raise SystemExit("package: no version constant in src/support/product.h")
    return match.group(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default=ROOT)
    parser.add_argument("--out", help="the archive to write (default dist/OrvelaSmartPOS_<version>.zip)")
    args = parser.parse_args()
    version = driver_version(args.root)
    target = args.out or os.path.join(args.root, "dist", f"OrvelaSmartPOS_{version}.zip")
    missing = [src for src, _, _ in FILES if not os.path.isfile(os.path.join(args.root, src))]
    if missing:
        print("package: missing " + ", ".join(missing) + " (run ./run build first)", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="orvela-package-")
    try:
        with zipfile.ZipFile(target + ".tmp", "w", zipfile.ZIP_DEFLATED) as archive:
            for src, name, strip in FILES:
                path = os.path.join(work, name)
                shutil.copyfile(os.path.join(args.root, src), path)
                # The host installs the libraries, not their debugging information.
                if strip and shutil.which(strip):
                    subprocess.run([strip, "--strip-debug", path], check=True)
                archive.write(path, name)
        os.replace(target + ".tmp", target)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
