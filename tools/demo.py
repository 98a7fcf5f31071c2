#!/usr/bin/env python3
"""The main job: a cash register's day with the Orvela Smart POS driver, on the terminal
simulator.

For each build (the Linux add-in natively, and the Windows DLL under Wine where Wine is
available) it starts orvela-terminal on loopback and, through orvela-host and the real add-in,
shows what a host sees of the add-in, registers the cash register, tests the connection, takes a
card payment and a QR payment with the slip in the receipt, refunds part of the card payment by
its RRN and the rest without it (the driver finds the payment in its journal), checks for unfinished operations, reverses the last payment, and ends with a
summary of the driver's journal. It ends with one line per build saying what ran and whether
it held, and where to go next. Each build works in a data directory of its own, removed after
it. The last simulator stays up until Enter when someone watches (standard input is a
terminal), so that its page can be opened; otherwise, and on failure or Ctrl-C, it is stopped
at the end.

Called by `./run demo` after the build; exits non-zero when a step fails, so `./run test` runs
it as a test too.
"""
import argparse
import glob
import os
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "scenario"))
from simulator import Simulator  # noqa: E402  (the test helper that runs orvela-terminal)
from harness import headless, run_program  # noqa: E402  (runs a program to its end, output via files)


class Side:
    """One build: how to run its orvela-host and where its data directory is."""

    def __init__(self, title, command, env, data_dir, shows_windows):
        self.title, self.command, self.env, self.data_dir = title, command, env, data_dir
        # Without any window (Linux with no display) the driver answers the check's action
        # with its report as the error text, so the host shows the report as it shows errors.
        self.shows_windows = shows_windows
        self.ok = True
        self.steps = 0
        self.failed = []  # the titles of the steps that did not end as expected

    def step(self, title, *args, expect=0):
        print(f"\n--- {title}")
        print("$ orvela-host " + " ".join(args))
        status, output, _ = run_program(self.command + list(args), self.env, timeout=300, merge=True)
        output = output.decode("utf-8", errors="replace").replace("\r\n", "\n")
        print(output.rstrip("\n"))
        self.steps += 1
        if status != expect:
            print(f"!!! exit status {status}, expected {expect}")
            self.ok = False
            self.failed.append(f"{title} (exit status {status}, expected {expect})")
        return output

    def summary(self):
        """One line: what ran on this build and whether it held."""
        if not self.failed and self.ok:
            return f"{self.title}: {self.steps} steps, each as expected, and the journal holds the day"
        if not self.failed:
            return f"{self.title}: FAILED: the journal holds no operation"
        return f"{self.title}: FAILED at " + "; ".join(self.failed)

    def journal_summary(self):
        print("\n--- the driver's journal")
        operations = {}
        for name in ("journal.tsv.old", "journal.tsv"):
            path = os.path.join(self.data_dir, name)
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    fields = line.rstrip("\r\n").split("\t")
                    if len(fields) >= 9:
                        operations.setdefault(fields[1], {}).update(
                            kind=fields[2], amount=fields[3], method=fields[4], transaction=fields[5],
                            status=fields[6])
        # A start's own record ("local-...") only insures the moment before the terminal names
        # the operation; once it is named, the operation's own lines tell the rest.
        operations = {k: op for k, op in operations.items() if not (k.startswith("local-") and op["status"] == "started")}
        if not operations:
            print("(empty)")
            self.ok = False
        for process, op in operations.items():
            print(f"{op['kind']:8} {op['amount']:>6} тг  {op['method']:6} {op['transaction']:14} {op['status']}")


def day(side, sim):
    where = ["--address", sim.address, "--port", str(sim.port), "--no-window"]
    side.step("what the host sees of the add-in", "describe")
    side.step("register the cash register (the simulator's operator allows it)", *where, "register")
    side.step("test the connection", *where, "test")
    sim.next_operation(method="card", duration_ms=1500)
    card = side.step("card payment of 1500 тг", *where, "--slip-in-receipt", "pay", "1500")
    rrn = next((l.split(": ", 1)[1] for l in card.splitlines() if l.startswith("RRN: ")), "")
    sim.next_operation(method="qr", duration_ms=1500)
    side.step("QR payment of 2500 тг", *where, "--slip-in-receipt", "pay", "2500")
    side.step("refund 900 тг of the card payment by its RRN", *where, "--rrn", rrn, "refund", "900")
    side.step("refund the other 600 тг without an RRN: the driver finds the payment in its journal",
              *where, "refund", "600")
    side.step("check for unfinished operations" + ("" if side.shows_windows else
              " (no window here: the report comes back as the method's text)"), *where, "pending")
    side.step("reverse the last payment", *where, "reverse")
    side.journal_summary()


def wine_data_dir():
    prefix = os.environ.get("WINEPREFIX") or os.path.join(ROOT, "build", "wineprefix")
    users = [u for u in glob.glob(os.path.join(prefix, "drive_c", "users", "*")) if not u.endswith("Public")]
    return os.path.join(users[0], "AppData", "Local", "OrvelaPOS1C") if users else None


def run_side(side, keep_simulator=False):
    print(f"\n=== {side.title}")
    with Simulator(approve_after_ms=1500, duration_ms=1500) as sim:
        print(f"(the terminal's screen, live while this side runs: {sim.page_url})")
        day(side, sim)
        print(f"\n=== {side.title}: " + ("done" if side.ok else "FAILED"))
        if keep_simulator and sys.stdin.isatty():
            # Someone is watching: the page is worth a look before the simulator goes.
            print(f"\nThe simulator is still running: open {sim.page_url} to see the terminal's screen,"
                  " its operations and the requests it received. Press Enter to stop it.")
            try:
                input()
            except EOFError:
                pass
    return side.ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=ROOT)
    args = parser.parse_args()
    ok = True

    windows = os.path.join(args.root, "dist", "windows-x86_64")
    data = wine_data_dir()
    with_windows = (os.path.exists("/usr/lib/wine/wine64") and
                    os.path.exists(os.path.join(windows, "orvela-host.exe")) and data)
    sides = []

    # Each side works in a data directory of its own, gone after it: the demo's registration
    # must not meet the user's own runs later (another simulator, another key).
    native = os.path.join(args.root, "dist", "linux-x86_64")
    xdg = tempfile.mkdtemp(prefix="orvela-demo-")
    try:
        side = Side("Linux build: libOrvelaSmartPOS_x64.so in orvela-host",
                    [os.path.join(native, "orvela-host"), "--lib", os.path.join(native, "libOrvelaSmartPOS_x64.so")],
                    headless(dict(os.environ, XDG_DATA_HOME=xdg)), os.path.join(xdg, "OrvelaPOS1C"),
                    shows_windows=False)
        sides.append(side)
        ok &= run_side(side, keep_simulator=not with_windows)
    finally:
        shutil.rmtree(xdg, ignore_errors=True)

    if with_windows:
        # The Wine prefix is the demo run's own (./run makes it afresh); its data directory is
        # emptied before and after the day all the same.
        shutil.rmtree(data, ignore_errors=True)
        try:
            side = Side("Windows build: OrvelaSmartPOS_x64.dll in orvela-host.exe under Wine",
                        [os.path.join(args.root, "tools", "wine-run"), os.path.join(windows, "orvela-host.exe"),
                         "--lib", os.path.join(windows, "OrvelaSmartPOS_x64.dll")], dict(os.environ), data,
                        shows_windows=True)
            sides.append(side)
            ok &= run_side(side, keep_simulator=True)
        finally:
            shutil.rmtree(data, ignore_errors=True)

    print("\n=== the day on each build")
    for side in sides:
        print(side.summary())
    if not with_windows:
        print("(Wine or the Windows build is missing: the Windows side was not run)")
    print("\nWhere to go next:\n"
          "  dist/linux-x86_64/orvela-terminal --manual   the simulator with its page: allow the registration\n"
          "      and pay as the customer (tools/terminal/README.md)\n"
          "  README.md   \"For the administrator of the cash register\" (installing, registering, what to\n"
          "      do when), \"For the integrator\" (orvela-host against a terminal or the simulator)")
    print("\ndemo " + ("finished: every step held" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("\ndemo interrupted")
        sys.exit(130)
