#!/usr/bin/env python3
"""Soak: one component object through thousands of card operations against orvela-terminal.

One orvela-host process runs one component object for the whole run, fed one script line at a
time through a pipe. Payments, refunds, cancellations, emergency reversals and checks of
unfinished operations follow each other at random, and faults are injected into the
simulator's replies at random. The same seed makes the same draws, so the same run, as long as
the results come out the same; an outcome that depends on timing (a status poll landing just
before or after an operation ends) can change the later draws. After every operation:

  * the call answered in time and the host process is alive;
  * the journal's new lines keep the life of an operation: "wait", then one outcome of the
    runner ("success", "fail", "unknown", "aborted"), then at most one settlement by a later
    check ("orphan", "fail", "lost") of an open outcome, and a "reversed" of a settled payment;
  * an operation whose start reply reached the driver has its "wait" line and its outcome in
    the journal by the time the call returns; one whose start reply was lost has none;
  * what the host was told matches the journal: true only for "success", code 3 exactly when
    the outcome is open;
  * the successful refunds of every payment stay within its amount.

Every 100 operations and at the end, the journal is checked against what the simulator knows
(a "success" or "orphan" there is a success on the terminal, a "fail" is not; every operation
the terminal took is in the journal, by its process identifier or, when the driver never
recorded the reply, by the record it wrote before sending the start) and against the refunded
sums the simulator keeps; the terminal never sees a refund beyond what remains of its payment.
The host process's resident memory and open file descriptors (and Windows handles under Wine)
are sampled after the warm-up and at the end; neither may grow beyond a small margin.

With --kill-rate, that share of the operations is interrupted: the host process is killed at a
random moment during the call, a new process opens the device and runs the check of unfinished
operations, and the run goes on. With --power-cuts (and --lib naming the soak's power-cut
library, which notes how much of the journal has reached the disk), each interruption is a
power cut: the journal loses whatever had not reached the disk, sometimes leaving zero bytes
in its place.

    tools/soak.py --host dist/linux-x86_64/orvela-host --lib dist/linux-x86_64/libOrvelaSmartPOS_x64.so
    tools/soak.py --host dist/windows-x86_64/orvela-host.exe --lib dist/windows-x86_64/OrvelaSmartPOS_x64.dll \\
        --platform win32 --emulator tools/wine-run
    tools/soak.py ... --kill-rate 0.05
    tools/soak.py ... --lib build/linux/tests/libOrvelaSmartPOS_powercut.so --kill-rate 0.05 --power-cuts

Exit status 0 when every check held, 1 otherwise.
"""
import argparse
import collections
import json
import os
import random
import select
import signal
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCENARIO = os.path.join(REPO, "tests", "scenario")

START_PATHS = ("/v2/payment", "/v2/refund")
OUTCOMES = ("success", "fail", "unknown", "aborted")  # what the runner writes after "wait"
SETTLEMENTS = ("orphan", "fail", "lost")                # what a later check writes after an open one
OPEN = ("unknown", "aborted")
# The record of a start, written under a key of the driver's own before the request is sent.
START_CLOSINGS = ("started", "fail", "unconfirmed")
UNMATCHED_STARTS = ("starting", "unconfirmed")  # the terminal may have taken them unnamed
OPERATION_TIMEOUT_S = 240  # the longest legitimate operation: 60 s of waiting and 6 x 10 s


class SoakFailure(Exception):
    pass


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--host", required=True, help="orvela-host (or orvela-host.exe)")
    p.add_argument("--lib", required=True, help="the add-in library")
    p.add_argument("--platform", choices=("posix", "win32"), default="posix")
    p.add_argument("--emulator", default="", help="runs the Windows host, e.g. tools/wine-run")
    p.add_argument("--terminal", default=None, help="orvela-terminal (default: as the scenario tests)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--operations", type=int, default=2000)
    p.add_argument("--warm-up", type=int, default=50, help="operations before the first sample")
    p.add_argument("--memory-margin-kib", type=int, default=4096,
                   help="how much the resident memory may grow from the first sample to the last")
    p.add_argument("--handle-margin", type=int, default=4,
                   help="how many file descriptors (handles) may be added")
    p.add_argument("--kill-rate", type=float, default=0.0,
                   help="share of operations during which the host process is killed")
    p.add_argument("--power-cuts", action="store_true",
                   help="every kill is a power cut (--lib must be the power-cut library)")
    p.add_argument("--verbose", action="store_true", help="one line per operation")
    return p.parse_args()


def prepare_environment(args):
    """The harness and the simulator read these when imported and when started."""
    os.environ["ORVELA_HOST"] = os.path.abspath(args.host)
    os.environ["ORVELA_LIB"] = os.path.abspath(args.lib)
    os.environ["ORVELA_PLATFORM"] = args.platform
    os.environ["ORVELA_EMULATOR"] = os.path.abspath(args.emulator) if args.emulator else ""
    if args.terminal:
        os.environ["ORVELA_TERMINAL"] = os.path.abspath(args.terminal)
    sys.path.insert(0, SCENARIO)


class ScriptedHost:
    """orvela-host in script mode, alive for the whole run: one line in, one line out."""

    def __init__(self, harness_host, stderr_path):
        self.stderr = open(stderr_path, "wb")
        self.process = subprocess.Popen(harness_host.command("script"), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.stderr,
                                        env=harness_host.env)
        self.buffer = b""
        self.pid = self._host_pid()

    def _host_pid(self):
        """The process that holds the add-in: the started one, or under Wine the process whose
        command line names orvela-host.exe (the launcher normally becomes it)."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for pid in [self.process.pid] + descendants(self.process.pid):
                if "orvela-host" in cmdline(pid):
                    return pid
            time.sleep(0.1)
        return self.process.pid

    def send(self, line):
        self.process.stdin.write((json.dumps(line, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()

    def kill(self):
        """Ends the host at once, as a crash would: nothing of it runs to its end."""
        for pid in [self.pid] + descendants(self.process.pid) + [self.process.pid]:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.process.wait(60)
        self.stderr.close()

    def call(self, line, timeout=OPERATION_TIMEOUT_S):
        self.send(line)
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SoakFailure(f"no answer within {timeout} s to {line!r}")
            readable, _, _ = select.select([fd], [], [], left)
            if readable:
                chunk = os.read(fd, 65536)
                if not chunk:
                    code = self.process.wait(10)
                    raise SoakFailure(f"orvela-host ended (exit {code}) at {line!r}")
                self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n", 1)
        reply = json.loads(text.decode())
        if "error" in reply:
            raise SoakFailure(f"the host could not run {line!r}: {reply['error']}")
        return reply

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.stderr.close()
        return self.process.returncode


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def descendants(pid):
    found, queue = [], [pid]
    while queue:
        parent = queue.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            children = []
        found += children
        queue += children
    return found


def process_resources(pid):
    """Resident memory (KiB) and open file descriptors of a process, from /proc."""
    rss = None
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


class Journal:
    """Follows journal.tsv as it grows and keeps the life of every operation in it."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.history = collections.OrderedDict()  # processId -> [status, ...]
        self.records = {}                           # processId -> merged record
        self.lines = collections.Counter()          # journal lines by status
        self.interrupted = set()  # operations left "wait" by an interruption, until settled

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        end = data.rfind(b"\n") + 1
        self.offset += end
        lines = []
        for raw in data[:end].decode("utf-8", errors="replace").split("\n"):
            # Empty, or void: a line a crash cut short, closed with a NUL by the next append.
            if not raw.strip() or "\0" in raw:
                continue
            cols = raw.split("\t")
            if len(cols) != 9:
                raise SoakFailure(f"journal line with {len(cols)} columns: {raw!r}")
            lines.append(cols)
        return lines

    def take(self, lines):
        """Adds lines to the histories; raises when a line breaks an operation's life."""
        for cols in lines:
            _, pid, kind, amount, method, txn, status, refunded, _ = cols
            life = self.history.setdefault(pid, [])
            previous = life[-1] if life else None
            if pid.startswith("local-"):
                allowed = {None: ("starting",), "starting": START_CLOSINGS}.get(previous, ())
            else:
                allowed = {
                    None: ("wait",),
                    # A check settles a "wait" that an interrupted call left behind.
                    "wait": OUTCOMES + SETTLEMENTS,
                    "unknown": SETTLEMENTS,
                    "aborted": SETTLEMENTS,
                    "success": ("reversed",) if kind == "payment" else (),
                    "orphan": ("reversed",) if kind == "payment" else (),
                }.get(previous, ())
            if status not in allowed:
                raise SoakFailure(f"journal: {pid} goes {' -> '.join(life + [status])}")
            life.append(status)
            if status != "wait":
                self.interrupted.discard(pid)
            self.lines[status] += 1
            record = self.records.setdefault(pid, {"kind": kind, "amount": int(amount),
                                                   "method": "", "transactionId": "",
                                                   "refunded": refunded})
            record["status"] = status
            if method:
                record["method"] = method
            if txn:
                record["transactionId"] = txn

    def unfinished(self):
        return [pid for pid, life in self.history.items()
                if life[-1] == "wait" and pid not in self.interrupted]

    def mark_interrupted(self):
        self.interrupted |= {pid for pid, life in self.history.items() if life[-1] == "wait"}

    def unmatched_starts(self):
        """(kind, amount) of the starts whose reply the journal never recorded."""
        return collections.Counter((self.records[pid]["kind"], self.records[pid]["amount"])
                                   for pid, life in self.history.items()
                                   if pid.startswith("local-") and life[-1] in UNMATCHED_STARTS)

    def outcome(self, pid):
        """The runner's outcome: the status after "wait"."""
        life = self.history.get(pid, [])
        return life[1] if len(life) > 1 else None

    def payments(self):
        """Payments the terminal took, as the journal knows them, with their refunded sums."""
        paid = {}
        for pid, r in self.records.items():
            if r["kind"] == "payment" and r["transactionId"] and \
                    any(s in ("success", "orphan") for s in self.history[pid]):
                paid[r["transactionId"]] = {"pid": pid, "amount": r["amount"], "refunded": 0,
                                            "method": r["method"],
                                            "reversed": "reversed" in self.history[pid]}
        for pid, r in self.records.items():
            if r["kind"] == "refund" and r["refunded"] in paid and \
                    any(s in ("success", "orphan") for s in self.history[pid]):
                paid[r["refunded"]]["refunded"] += r["amount"]
        return paid


def card(method, amount, rrn="", auth="", card_number="", receipt="1"):
    return [method, "s:1", "s:" + card_number, f"d:{amount}", "s:" + receipt, "s:" + rrn,
            "s:" + auth, "s:"]


class Soak:
    def __init__(self, args, harness, simulator_module):
        self.args = args
        self.random = random.Random(args.seed)
        self.harness = harness
        self.sim = simulator_module.Simulator(duration_ms=0).start()
        self.host_files = harness.Host()
        self.journal = Journal(os.path.join(self.host_files.data_dir, "journal.tsv"))
        self.stderr_path = os.path.join(self.sim.directory, "host-stderr.txt")
        self.host = None
        self.seq = 0
        self.stats = collections.Counter()
        self.codes = collections.Counter()
        self.lost_codes = collections.Counter()  # (fault, code) of starts whose reply was lost
        self.samples = []
        self.problems = []
        self.receipt = 0
        self.slowest = []  # (seconds, operation number, kind, fault)

    # -- the run -----------------------------------------------------------------------------

    def run(self):
        started = time.monotonic()
        self.host = ScriptedHost(self.host_files, self.stderr_path)
        try:
            self.open_and_register()
            for number in range(1, self.args.operations + 1):
                self.operation(number)
                if number == min(self.args.warm_up, self.args.operations) or number % 100 == 0 \
                        or number == self.args.operations:
                    self.sample(number)
                if number % 100 == 0 or number == self.args.operations:
                    self.check_against_simulator()
        except SoakFailure as e:
            self.problems.append(f"operation {self.stats['operations'] + 1}: {e}")
        finally:
            exit_code = self.host.close()
            if exit_code not in (0, None):
                self.problems.append(f"orvela-host exited {exit_code}")
        self.duration = time.monotonic() - started
        self.check_growth()
        return self.report()

    def open_and_register(self, register=True):
        """Settings and Open; registration at the start, or when the tokens did not survive."""
        for line in [["SetParameter", "s:Address", "s:127.0.0.1"],
                     ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                     ["SetParameter", "s:ShowStatusWindow", "b:false"],
                     ["SetParameter", "s:WaitTimeout", "i:60"],
                     ["Open", "e"]]:
            self.host.call(line)
        if not register and self.host.call(["DeviceTest", "e", "e"])["ret"]["v"] is True:
            return
        if self.host.call(["DoAdditionalAction", "s:Register"])["ret"]["v"] is not True:
            raise SoakFailure("registration failed: " + str(self.last_error()))
        self.stats["registrations"] += 1
        self.seq = self.last_seq()
        self.journal.take(self.journal.new_lines())

    def last_error(self):
        reply = self.host.call(["GetLastError", "e"])
        return reply["ret"]["v"], reply["params"][0]["v"]

    def last_seq(self):
        requests = self.sim.requests(self.seq)
        return requests[-1]["seq"] if requests else self.seq

    # -- one operation -----------------------------------------------------------------------

    def operation(self, number):
        r = self.random
        kind = r.choices(["payment", "refund", "cancel", "reversal", "pending"],
                         weights=[50, 22, 8, 6, 14])[0]
        paid = self.journal.payments()
        if kind in ("refund", "cancel") and not paid:
            kind = "payment"
        self.configure_terminal(kind)
        fault = self.inject_fault(kind)
        line = self.operation_line(kind, paid)
        self.stats[kind] += 1
        self.stats["operations"] += 1
        if self.args.kill_rate and r.random() < self.args.kill_rate:
            self.interrupted_operation(number, kind, line, fault)
            return

        t0 = time.monotonic()
        reply = self.host.call(line)
        code, text = self.last_error()
        elapsed = time.monotonic() - t0
        self.sim.clear_faults()

        requests = self.sim.requests(self.seq)
        if requests:
            self.seq = requests[-1]["seq"]
        self.check(number, kind, line, reply, code, text, fault, requests)
        self.slowest = sorted(self.slowest + [(elapsed, number, kind, fault)], key=lambda x: -x[0])[:5]
        self.stats["operations over 5 s"] += elapsed > 5
        if self.args.verbose:
            print(f"{number:5} {kind:9} {elapsed:6.2f}s ret={reply['ret']['v']!s:5} code={code} "
                  f"fault={fault}", flush=True)

    def interrupted_operation(self, number, kind, line, fault):
        """The host dies during the call (or the power goes); a new one opens the device and
        runs the check of unfinished operations."""
        r = self.random
        self.host.send(line)
        time.sleep(r.choice([0, 0.005, 0.02, 0.1, 0.5, 2.0]) * r.random())
        self.host.kill()
        self.sim.clear_faults()
        cut = self.cut_power() if self.args.power_cuts else None
        self.stats["interruptions"] += 1
        requests = self.sim.requests(self.seq)
        if requests:
            self.seq = requests[-1]["seq"]
        starts = [q for q in requests if q["path"] in START_PATHS and q["statusCode"] == 0]
        if len(starts) > 1:
            raise SoakFailure(f"interrupted {kind}: {len(starts)} operations started by one call")
        if cut is None:
            self.journal.take(self.journal.new_lines())
        else:
            # Lines may be gone: the journal is read again from its start.
            interrupted = self.journal.interrupted
            self.journal = Journal(self.journal.path)
            self.journal.interrupted = interrupted
            self.journal.take(self.journal.new_lines())
        self.journal.mark_interrupted()
        self.host = ScriptedHost(self.host_files, self.stderr_path)
        self.open_and_register(register=False)
        reply = self.host.call(["DoAdditionalAction", "s:CheckPending"])
        code, text = self.last_error()
        self.check(number, "pending", ["DoAdditionalAction", "s:CheckPending"], reply, code, text,
                   None, [])
        if self.args.verbose:
            print(f"{number:5} {kind:9} interrupted{' by a power cut' if cut is not None else ''}"
                  f" (journal bytes lost: {cut or 0}); started on the terminal: {len(starts)}",
                  flush=True)

    def cut_power(self):
        """Cuts the journal back to what had reached the disk; returns the bytes lost."""
        path = self.journal.path
        durable = 0
        try:
            with open(os.path.join(os.path.dirname(path), "durable.log"), encoding="utf-8") as f:
                for entry in f:
                    name, _, size = entry.rstrip("\n").partition("\t")
                    if name == "journal.tsv" and size.isdigit():
                        durable = int(size)
        except FileNotFoundError:
            pass
        size = os.path.getsize(path) if os.path.exists(path) else 0
        lost = max(0, size - durable)
        if lost:
            with open(path, "r+b") as f:
                f.truncate(durable)
                if self.random.random() < 0.5:
                    # The disk kept the new length but not the data.
                    f.seek(durable)
                    f.write(b"\0" * self.random.randint(1, lost))
        self.stats["power cuts"] += 1
        self.stats["journal bytes lost at power cuts"] += lost
        return lost

    def configure_terminal(self, kind):
        """How the customer and the terminal behave in this operation."""
        r = self.random
        outcome = r.choices(["success", "fail", "cancel", "unknown"], weights=[86, 6, 6, 2])[0]
        # Most operations end at once; a few take a poll or two.
        duration = 0 if r.random() < 0.95 else r.choice([1200, 2500])
        self.sim.configure(outcome=outcome, method=r.choice(["card", "card", "qr", "handvi"]),
                           durationMs=duration)
        self.stats[f"terminal {outcome}"] += 1
        if r.random() < 0.03:
            self.sim.expire_tokens()
            self.stats["tokens expired"] += 1

    def inject_fault(self, kind):
        """At most one fault per operation; returns its description (None for none)."""
        r = self.random
        if r.random() >= 0.3:
            return None
        start = "/v2/refund" if kind in ("refund", "cancel", "reversal") else "/v2/payment"
        path = r.choices([start, "/v2/status", "/v2/actualize", "/v2/revoke", None],
                         weights=[40, 40, 4, 4, 12])[0]
        kinds = ["http500", "empty", "not-json", "array", "drop", "delay", "raw"]
        fault = {"kind": r.choice(kinds), "path": path, "count": 1}
        if fault["kind"] == "delay":
            fault["delay_ms"] = r.choice([50, 300, 1500, 3000])
        if fault["kind"] == "raw":
            if path == "/v2/status" and r.random() < 0.5:
                # The terminal says it does not know the operation: the outcome stays open
                # until a later check asks again.
                fault.update(status=400, body='{"statusCode":101,"errorText":"Operation not found"}')
            else:
                fault.update(status=r.choice([200, 502]), body=r.choice(
                    ['{"statusCode":0', '{"statusCode":0,"data":null}', "<html>busy</html>",
                     '{"statusCode":0,"data":{"processId":""}}']))
        if path in START_PATHS and fault["kind"] != "delay":
            fault["process"] = r.random() < 0.5
        self.sim.fault(**fault)
        self.stats["faults injected"] += 1
        self.stats[f"fault {fault['kind']}"] += 1
        return fault

    def operation_line(self, kind, paid):
        r = self.random
        self.receipt += 1
        if kind == "payment":
            return card("PayByPaymentCard", r.randint(1, 400) * 50, receipt=str(self.receipt))
        if kind == "reversal":
            return ["EmergencyReversal", "s:1"]
        if kind == "pending":
            return ["DoAdditionalAction", "s:CheckPending"]
        # Mostly payments with something left; now and then one refunded in full already.
        candidates = [t for t, p in paid.items() if p["amount"] > p["refunded"]]
        txn = r.choice(candidates if candidates and r.random() < 0.9 else list(paid))
        p = paid[txn]
        left = p["amount"] - p["refunded"]
        if kind == "cancel":
            amount = max(left, 1)
        else:
            amount = r.choices([r.randint(1, max(left, 1)), max(left, 1), left + r.randint(1, 500)],
                               weights=[60, 20, 20])[0]
        if r.random() < 0.1:
            # No RRN in the refund receipt: the driver looks the payment up by the amount.
            return card("ReturnPaymentByPaymentCard", left if left > 0 else amount,
                        receipt=str(self.receipt))
        method = "CancelPaymentByPaymentCard" if kind == "cancel" else "ReturnPaymentByPaymentCard"
        return card(method, amount, rrn=txn, receipt=str(self.receipt))

    # -- checks after each operation ---------------------------------------------------------

    def check(self, number, kind, line, reply, code, text, fault, requests):
        where = f"{kind} {line[1:] if kind != 'payment' else line[3]}"
        if self.host.process.poll() is not None:
            raise SoakFailure(f"orvela-host ended after {where}")
        lines = self.journal.new_lines()
        self.journal.take(lines)
        if self.journal.unfinished():
            raise SoakFailure(f"{where}: still \"wait\" in the journal after the call: "
                              f"{self.journal.unfinished()}")

        # The start requests that took effect on the terminal: answered with code 0, or
        # spoiled by a fault that let the request through.
        effective = []
        for q in requests:
            if q["path"] not in START_PATHS:
                continue
            spoiled = q["fault"] not in (None, "delay")
            if spoiled and fault and fault.get("process"):
                effective.append((q, False))
            elif not spoiled and q["statusCode"] == 0:
                effective.append((q, True))
            elif not spoiled and q["statusCode"] == 108:
                # The driver knows every payment the soak refunds: its own limit must come first.
                raise SoakFailure(f"{where}: the terminal refused a refund beyond the remainder: "
                                  f"{q['target']}")
        if len(effective) > 1:
            raise SoakFailure(f"{where}: {len(effective)} operations started by one call: "
                              f"{[(q['target'], q['statusCode'], q['fault']) for q, _ in effective]}")
        delivered = bool(effective) and effective[0][1]
        if effective and not delivered:
            self.stats["start replies lost (operation unknown to the driver)"] += 1
        new_waits = [c[1] for c in lines if c[6] == "wait"]
        if delivered != (len(new_waits) == 1) or len(new_waits) > 1:
            raise SoakFailure(f"{where}: start reply delivered={delivered}, "
                              f"new \"wait\" lines {new_waits}")

        ok = reply["ret"]["v"]
        self.codes[(kind, ok, code)] += 1
        if effective and not delivered:
            # The terminal started it, the driver never heard: what the cashier was told.
            self.lost_codes[(effective[0][0]["fault"], code)] += 1
        if new_waits:
            pid = new_waits[0]
            outcome = self.journal.outcome(pid)
            self.stats[f"outcome {outcome}"] += 1
            if (ok is True) != (outcome == "success"):
                raise SoakFailure(f"{where}: the host was told {ok}, the journal says {outcome} ({pid})")
            expected_code = 0 if outcome == "success" else 3 if outcome in OPEN else 1
            if code != expected_code:
                self.problem(f"{where}: code {code} for outcome {outcome} ({pid}), "
                             f"expected {expected_code}: {text[:160]!r}")
        elif ok is True and kind != "pending":
            raise SoakFailure(f"{where}: true without an operation on the terminal")
        # Without a window the check's report comes back as the error text (code 1).
        if kind == "pending" and not (ok is True or (ok is False and code == 1 and text)):
            self.problem(f"{where}: the check of unfinished operations returned {ok}: {text[:160]!r}")

        for txn, p in self.journal.payments().items():
            if p["refunded"] > p["amount"]:
                raise SoakFailure(f"{where}: payment {txn} of {p['amount']} refunded {p['refunded']}")

    def problem(self, text):
        """A fault that does not stop the run; reported once per kind of text."""
        key = text.split(":")[0].split(" ")[0] + text.split(": ", 1)[-1][:40]
        self.stats["problems"] += 1
        if len(self.problems) < 40 and key not in getattr(self, "_seen", set()):
            self._seen = getattr(self, "_seen", set()) | {key}
            self.problems.append(f"operation {self.stats['operations']}: {text}")

    def check_against_simulator(self):
        """The journal's verdicts against the terminal's, and the terminal's refunded sums."""
        operations = {op["processId"]: op for op in self.sim.operations()}
        for pid, life in self.journal.history.items():
            op = operations.get(pid)
            if op is None:
                continue  # older than the terminal keeps, or lost on purpose
            said_success = "success" in life or "orphan" in life
            if said_success and op["status"] != "success":
                raise SoakFailure(f"journal says {life} for {pid}, the terminal {op['status']}")
            if "fail" in life and op["status"] == "success":
                raise SoakFailure(f"journal says {life} for {pid}, the terminal success")
        for op in operations.values():
            if op.get("kind", "payment") == "payment" and op.get("refunded", 0) > op.get("amount", 0):
                raise SoakFailure(f"the terminal refunded {op['refunded']} of {op['amount']}: {op['processId']}")
        # An operation the journal does not know by its identifier must be one of the starts
        # whose reply was never recorded.
        self.stats["terminal operations"] = len(operations)
        starts = self.journal.unmatched_starts()
        for op in operations.values():
            if op["processId"] in self.journal.history:
                continue
            key = (op.get("kind", "payment"), op["amount"])
            if starts[key] <= 0:
                raise SoakFailure(f"terminal operation {op['processId']} {key} is not in the journal")
            starts[key] -= 1

    # -- footprint ---------------------------------------------------------------------------

    def sample(self, number):
        rss, fds = process_resources(self.host.pid)
        inside = self.host.call(["@Resources"])["result"]
        self.samples.append({"operation": number, "rssKiB": rss, "fds": fds,
                             "handles": inside["handles"], "hostRssKiB": inside["residentKiB"]})

    def check_growth(self):
        if len(self.samples) < 2:
            return
        first, last = self.samples[0], self.samples[-1]
        if last["rssKiB"] - first["rssKiB"] > self.args.memory_margin_kib:
            self.problems.append(f"resident memory grew from {first['rssKiB']} KiB to {last['rssKiB']} KiB")
        if last["fds"] - first["fds"] > self.args.handle_margin:
            self.problems.append(f"open file descriptors grew from {first['fds']} to {last['fds']}")
        if first["handles"] >= 0 and last["handles"] - first["handles"] > self.args.handle_margin:
            self.problems.append(f"handles grew from {first['handles']} to {last['handles']}")

    def report(self):
        a = self.args
        print(f"soak: {self.stats['operations']} operations, seed {a.seed}, {a.platform}, "
              f"{self.duration:.0f} s")
        print("  operations: " + ", ".join(f"{k} {self.stats[k]}" for k in
                                            ("payment", "refund", "cancel", "reversal", "pending")))
        print("  terminal:   " + ", ".join(f"{k.split()[1]} {v}" for k, v in sorted(self.stats.items())
                                            if k.startswith("terminal ") and k != "terminal operations")
              + f"; tokens expired {self.stats['tokens expired']}")
        print(f"  faults:     {self.stats['faults injected']} injected (" +
              ", ".join(f"{k.split()[1]} {v}" for k, v in sorted(self.stats.items()) if k.startswith("fault "))
              + ")")
        print("  outcomes:   " + ", ".join(f"{k.split()[1]} {v}" for k, v in sorted(self.stats.items())
                                            if k.startswith("outcome ")))
        print("  journal lines: " + ", ".join(f"{k} {v}" for k, v in self.journal.lines.most_common()))
        for k in ("start replies lost (operation unknown to the driver)",
                  "terminal operations", "interruptions", "power cuts",
                  "journal bytes lost at power cuts", "registrations"):
            print(f"  {k}: {self.stats[k]}")
        if self.lost_codes:
            print("  codes after a lost start reply (fault, code): " +
                  ", ".join(f"{f}/{c} {n}" for (f, c), n in sorted(self.lost_codes.items())))
        print(f"  operations over 5 s: {self.stats['operations over 5 s']}; slowest: " +
              ", ".join(f"#{n} {k} {t:.1f} s" for t, n, k, _ in self.slowest))
        print("  host answers (kind, result, code): " +
              ", ".join(f"{k[0]}/{k[1]}/{k[2]} {v}" for k, v in sorted(self.codes.items(), key=str)))
        print("  footprint (operation: resident KiB, fds, handles):")
        for s in self.samples:
            print(f"    {s['operation']:5}: {s['rssKiB']:7} KiB  {s['fds']:4} fds  {s['handles']:5} handles")
        if self.samples:
            first, last = self.samples[0], self.samples[-1]
            print(f"  resident memory: {first['rssKiB']} KiB after {first['operation']} operations, "
                  f"{last['rssKiB']} KiB after {last['operation']}; file descriptors {first['fds']} -> "
                  f"{last['fds']}; handles {first['handles']} -> {last['handles']}")
        if self.problems:
            print(f"FAILED: {self.stats['problems']} wrong codes, {len(self.problems)} problems listed "
                  "(the first of each kind)")
            for p in self.problems:
                print("  " + p)
            print(f"  reproduce: --seed {a.seed} --operations {a.operations}")
            return 1
        print("passed")
        return 0

    def close(self):
        self.sim.stop()
        self.host_files.close()


def main():
    args = parse_args()
    prepare_environment(args)
    import harness
    import simulator
    soak = Soak(args, harness, simulator)
    try:
        return soak.run()
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main())
