#!/usr/bin/env python3
"""The Windows build's request to the terminal under Wine, beside a bare WinHTTP exchange of
the same GET: runs request_bench_windows.exe against orvela-terminal on loopback.

Starts the simulator (its request log in a temporary folder), registers once for a token,
makes a loopback port whose connects never complete (a listener with a full backlog that never
accepts) for the time to fail against an unreachable terminal, and runs the program under
Wine in the prefix of tools/wine-run. Its output is printed as it stands.

    bench/request_bench_wine.py [--program EXE] [--terminal PATH] [--repetitions N]
"""
import argparse
import os
import select
import socket
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "scenario"))

from simulator import Simulator  # noqa: E402


def silent_port(keep):
    """A loopback port whose connects never complete; its sockets are appended to `keep`."""
    listener = socket.socket()
    keep.append(listener)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    for _ in range(16):
        filler = socket.socket()
        keep.append(filler)
        filler.setblocking(False)
        filler.connect_ex(listener.getsockname())
        if not select.select([], [filler], [], 0.5)[1]:
            return listener.getsockname()[1]
    raise RuntimeError("the listener's backlog never filled")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", default=os.path.join(ROOT, "build", "bench-windows", "bench",
                                                     "request_bench_windows.exe"))
    p.add_argument("--terminal", default=os.path.join(ROOT, "dist", "linux-x86_64", "orvela-terminal"))
    p.add_argument("--repetitions", type=int, default=10)
    args = p.parse_args()

    keep = []
    with Simulator(args.terminal) as sim:
        token = sim.register("Kassa1")["accessToken"]
        command = [os.path.join(ROOT, "tools", "wine-run"), args.program, "--port", str(sim.port),
                   "--token", token, "--pin", sim.public_key_sha256, "--silent-port",
                   str(silent_port(keep)), "--repetitions", str(args.repetitions)]
        status = subprocess.run(command, timeout=1800).returncode
    for s in keep:
        s.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
