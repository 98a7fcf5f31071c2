#!/usr/bin/env python3
"""The main job: load the Orvela Smart POS add-in the way the host platform does and show
what the host sees, natively and (where Wine is available) the Windows DLL under Wine.

Called by `./run demo` after the build; exits non-zero when a step fails, so that
`./run test` can run it as a test too.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def run_side(title, command, env):
    print(f"\n=== {title}")
    print("$ " + " ".join(command[-4:]))
    proc = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    print(proc.stdout.decode("utf-8", errors="replace"), end="")
    if proc.returncode != 0:
        print(f"!!! {title}: exit status {proc.returncode}")
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    root = args.root
    ok = True

    native = os.path.join(root, "dist", "linux-x86_64")
    data = tempfile.mkdtemp(prefix="orvela-demo-")
    env = dict(os.environ, XDG_DATA_HOME=data)
    try:
        ok &= run_side("Linux: libOrvelaSmartPOS_x64.so in orvela-host",
                       [os.path.join(native, "orvela-host"), "--lib",
                        os.path.join(native, "libOrvelaSmartPOS_x64.so"), "describe"], env)
    finally:
        shutil.rmtree(data, ignore_errors=True)

    windows = os.path.join(root, "dist", "windows-x86_64")
    wine = os.path.join(root, "tools", "wine-run")
    if os.path.exists("/usr/lib/wine/wine64") and os.path.exists(os.path.join(windows, "orvela-host.exe")):
        ok &= run_side("Windows: OrvelaSmartPOS_x64.dll in orvela-host.exe under Wine",
                       [wine, os.path.join(windows, "orvela-host.exe"), "--lib",
                        os.path.join(windows, "OrvelaSmartPOS_x64.dll"), "describe"], dict(os.environ))
    else:
        print("\n(Wine or the Windows build is missing: the Windows side is not shown)")

    print("\ndemo " + ("finished" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
