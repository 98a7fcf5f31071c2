#!/usr/bin/env python3
"""What the add-in costs its host: start-up time, resident memory, and the driver's own time
for one payment.

For each build (the Linux add-in natively, the 32-bit Linux add-in under qemu-i386 and the
Windows DLL under Wine where those builds and their runners are there) it measures:

  * start: `orvela-host footprint` loads the library, creates the component object, hands it
    the memory manager, initialises it and calls GetInterfaceRevision, timing from just before
    the load to the answer, and reading the process's resident memory before the load and after
    the answer (the difference is what the loaded add-in adds). Repeated, medians shown;
  * payment: one orvela-host process, registered with orvela-terminal whose operations end at
    once, takes payments one after another; each is timed from the script line written to its
    answer read. The first status request finds the payment finished, so no polling pause is
    in it: the time is the driver's (journal, token, two HTTPS exchanges) plus the simulator's
    own handling. Warm-up payments first, then medians and minimum.

Besides resident memory, the address space mapped and glibc's heap in use (Linux builds): a
32-bit client shares a few GiB of address space with the whole host, and under qemu-user the
resident memory is the emulator's, where these two are the program's own.

    bench/footprint.py                      the builds in dist/
    bench/footprint.py --native DIR --x86 DIR --windows DIR --terminal PATH
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "scenario"))
sys.path.insert(0, os.path.join(ROOT, "tools"))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--native", default=os.path.join(ROOT, "dist", "linux-x86_64"),
                   help="folder of orvela-host and libOrvelaSmartPOS_x64.so")
    p.add_argument("--x86", default=os.path.join(ROOT, "dist", "linux-x86"),
                   help="folder of the 32-bit orvela-host and libOrvelaSmartPOS_x86.so")
    p.add_argument("--windows", default=os.path.join(ROOT, "dist", "windows-x86_64"),
                   help="folder of orvela-host.exe and OrvelaSmartPOS_x64.dll")
    p.add_argument("--terminal", default=None, help="orvela-terminal (default: in --native)")
    p.add_argument("--starts", type=int, default=7, help="footprint runs per build")
    p.add_argument("--payments", type=int, default=30, help="timed payments per build")
    p.add_argument("--warm-up", type=int, default=3, help="payments before the timed ones")
    return p.parse_args()


def sides(args):
    found = []
    native_host = os.path.join(args.native, "orvela-host")
    if os.access(native_host, os.X_OK):
        found.append(("native (Linux .so)", native_host,
                      os.path.join(args.native, "libOrvelaSmartPOS_x64.so"), "posix", ""))
    x86_host = os.path.join(args.x86, "orvela-host")
    if os.path.exists(x86_host) and shutil.which("qemu-i386"):
        found.append(("32-bit Linux .so under qemu-i386", x86_host,
                      os.path.join(args.x86, "libOrvelaSmartPOS_x86.so"), "posix",
                      os.path.join(ROOT, "tools", "qemu-i386-run")))
    windows_host = os.path.join(args.windows, "orvela-host.exe")
    if os.path.exists(windows_host) and shutil.which("/usr/lib/wine/wine64"):
        found.append(("Wine (Windows DLL)", windows_host,
                      os.path.join(args.windows, "OrvelaSmartPOS_x64.dll"), "win32",
                      os.path.join(ROOT, "tools", "wine-run")))
    return found


def use_side(host, lib, platform, emulator):
    """The scenario harness reads its build from the environment."""
    os.environ.update(ORVELA_HOST=host, ORVELA_LIB=lib, ORVELA_PLATFORM=platform,
                      ORVELA_EMULATOR=emulator)
    import harness
    harness.PLATFORM = platform
    harness.WINDOWS = platform == "win32"
    return harness


def measure_start(harness, runs):
    h = harness.Host()
    try:
        results = []
        for _ in range(runs):
            proc = subprocess.run(h.command("footprint"), env=h.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=120)
            if proc.returncode != 0:
                raise RuntimeError("footprint failed: " + proc.stderr.decode(errors="replace"))
            results.append(json.loads(proc.stdout.decode().strip().splitlines()[-1]))
        return results
    finally:
        h.close()


def measure_payments(harness, simulator_module, args):
    from soak import ScriptedHost
    sim = simulator_module.Simulator(duration_ms=0).start()
    h = harness.Host()
    host = ScriptedHost(h, os.path.join(sim.directory, "host-stderr.txt"))
    try:
        for line in [["SetParameter", "s:Address", "s:127.0.0.1"],
                     ["SetParameter", "s:Port", f"i:{sim.port}"],
                     ["SetParameter", "s:ShowStatusWindow", "b:false"], ["Open", "e"]]:
            host.call(line)
        if host.call(["DoAdditionalAction", "s:Register"])["ret"]["v"] is not True:
            raise RuntimeError("registration failed")
        times, first = [], None
        before = host.call(["@Resources"])["result"]
        for i in range(args.warm_up + args.payments):
            line = ["PayByPaymentCard", "s:1", "s:", "d:1500", f"s:{i}", "s:", "s:", "s:"]
            t0 = time.perf_counter()
            reply = host.call(line, timeout=120)
            elapsed = (time.perf_counter() - t0) * 1000
            if reply["ret"]["v"] is not True:
                raise RuntimeError(f"payment failed: {reply}")
            if i == 0:
                first = elapsed
            if i >= args.warm_up:
                times.append(elapsed)
            if i == 0:
                before["afterOne"] = host.call(["@Resources"])["result"]
        after = host.call(["@Resources"])["result"]
        polls = [r for r in sim.requests() if r["path"] == "/v2/status"]
        return times, first, before, after, len(polls)
    finally:
        host.close()
        h.close()
        sim.stop()


def main():
    args = parse_args()
    if args.terminal:
        os.environ["ORVELA_TERMINAL"] = os.path.abspath(args.terminal)
    elif not os.environ.get("ORVELA_TERMINAL"):
        os.environ["ORVELA_TERMINAL"] = os.path.join(args.native, "orvela-terminal")
    import simulator
    found = sides(args)
    if not found:
        print("no build found (looked in %s and %s)" % (args.native, args.windows))
        return 1
    rows = []
    for title, host, lib, platform, emulator in found:
        harness = use_side(host, lib, platform, emulator)
        starts = measure_start(harness, args.starts)
        rows.append((title, starts) + measure_payments(harness, simulator, args))

    print(f"footprint: {args.starts} starts, {args.payments} payments after {args.warm_up} "
          f"warm-up payments, per build")
    print()
    print("| build | load to first answer, ms (median / min) | of which loading the library, ms "
          "| resident memory added, KiB (median) | one payment, ms (median / min / max) |")
    print("|---|---|---|---|---|")
    for title, starts, times, _, _, _, _ in rows:
        first = [s["firstAnswerMs"] for s in starts]
        load = [s["loadMs"] for s in starts]
        added = [s["residentAfterKiB"] - s["residentBeforeKiB"] for s in starts]
        print(f"| {title} | {statistics.median(first):.1f} / {min(first):.1f} | "
              f"{statistics.median(load):.1f} | {statistics.median(added):.0f} | "
              f"{statistics.median(times):.1f} / {min(times):.1f} / {max(times):.1f} |")
    print()
    for title, starts, times, first, before, after, polls in rows:
        s = starts[len(starts) // 2]
        print(f"{title}: resident {s['residentBeforeKiB']} KiB before loading, {s['residentAfterKiB']} "
              f"KiB after the first answer; {before['residentKiB']} KiB before the payments, "
              f"{after['residentKiB']} KiB after; {polls} status requests for {args.warm_up + args.payments} "
              f"payments; the first payment after loading took {first:.1f} ms")
    print()
    print("Linux builds, the program's own memory (medians of the starts; the payments in one process):")
    print()
    print("| build | address space before loading, KiB | added by loading, KiB | heap in use added by "
          "loading, KiB | heap in use after registering / after one payment / after all, KiB |")
    print("|---|---|---|---|---|")
    for title, starts, times, first, before, after, polls in rows:
        if starts[0].get("mappedBeforeKiB", -1) < 0:
            continue
        mapped = statistics.median(s["mappedBeforeKiB"] for s in starts)
        added = statistics.median(s["mappedAfterKiB"] - s["mappedBeforeKiB"] for s in starts)
        heap = statistics.median(s["heapAfterKiB"] - s["heapBeforeKiB"] for s in starts)
        print(f"| {title} | {mapped:.0f} | {added:.0f} | {heap:.0f} | {before['heapKiB']} / "
              f"{before['afterOne']['heapKiB']} / {after['heapKiB']} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
