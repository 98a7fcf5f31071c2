#!/usr/bin/env python3
"""Soak: one component object through thousands of card operations against orvela-terminal.

One orvela-host process runs one component object for the whole run, fed one script line at a
time through a pipe. Payments, refunds, cancellations, emergency reversals and checks of
unfinished operations follow each other at random, and faults are injected into the
simulator's replies at random. The same seed makes the same draws, so the same run, as long as
the results come out the same; an outcome that depends on timing (a status poll landing just
before or after an operation ends) can change the later draws.

The component has the simulator open twice, under two address texts ("127.0.0.1" and
"localhost", each registered under a cash register name of its own), and the calls alternate
between them: an operation left open under one address is found under the other, since the
journal names the terminal by its identity and key. Every payment is a sale the till means to
make; the cashier repeats a sale the driver refused with a warning, and now and then one whose
outcome was unknown.

Faults, each at a modest rate: a reply spoiled on its way (HTTP 500, empty, not JSON, an
array, dropped, late, raw), with or without the request taking effect; a start reply naming
an earlier, journaled operation (the terminal did start a new one); a status reply carrying
another operation's record; access tokens run out. With --kill-rate also: the host killed
at a random moment during a call (then a new process runs the check of unfinished
operations), killed while its start request waits for a late reply (then a new process
repeats the same sale at once), and killed while the customer pays, after which the terminal
settles or forgets the operation, and the check before the repeated sale meets a late, failed
or unreadable status reply or one about another operation. Now and then a second host process
on the same data directory runs a check or a payment while the first one waits for its
customer (or for its start's reply). The journal now and then cannot take what a payment
writes: another process holds its lock past what an operation waits for it (briefly, too), or,
with the power-cut library, every append fails; before the call or while the customer pays.

After every call:

  * the call answered in time and the host process is alive;
  * the journal's new lines keep the life of an operation: "wait", then one outcome of the
    runner ("success", "fail", "unknown", "aborted"), or, once its follower is gone, a check's
    "orphan", "fail", "lost" or "noted"; from an open one ("unknown", "aborted", "noted") a
    check's settlement ("noted" only once); a "reversed" of a settled payment. A start record
    goes "starting", then "started", "fail", "unanswered" or (by a check) "unconfirmed", and
    "unanswered" at most to "unconfirmed";
  * nothing stays "wait" or "starting" once its call has returned, and no process writes a
    line about an operation another live process follows;
  * a start reply that reached the driver has its "wait" line (for the operation the terminal
    started) and its outcome in the journal by the time the call returns; a start the terminal
    took whose reply was lost, spoiled or named another operation has none, is "unanswered"
    and was answered with code 3; a start reply naming a journaled operation leaves that
    operation's record untouched;
  * what the host was told matches the journal and the terminal: true only for "success" (a
    success on the terminal), code 3 exactly when the outcome is open;
  * every warning the check gave ("ВНИМАНИЕ! …") refused the operation before anything was
    started, and each operation it names was journaled in the same call ("orphan", "lost",
    "noted", a start "unconfirmed"); every such line was told in the call that wrote it, and
    no operation is told twice for the same finding;
  * every start without an answer that no live process follows is closed ("unconfirmed") by
    the next check; when no fault could keep the check from the terminal, an operation the
    terminal had settled or forgotten before the call is no longer open in the journal after
    it (under whichever address it was started);
  * for every sale, the terminal took at most one payment unless the cashier was told of the
    first (code 3 for that sale, or a warning naming it: its processId, or for a start its
    amount) after it was started and before the next one was sent;
  * the successful refunds of every payment stay within its amount;
  * a journal that cannot be written or whose lock another process holds refuses the payment
    before anything starts (a lock held two seconds is waited for); an outcome it could not
    take while the customer paid is told with the terminal's verdict and a word that the
    journal lacks it, is left alone by another process's check, and is in the journal once
    the same process's next call returns, never warned of as one 1C did not get.

Without a window the check of unfinished operations gives its report as the error text; the
Windows build shows it in a message box (under Wine too), and the soak reads the same text
from the exchange log, where the check also writes it.

Every 100 operations and at the end, the journal is checked against what the simulator knows
(a "success" or "orphan" there is a success on the terminal, a "fail" is not, a "lost" is an
operation the terminal no longer knows; every operation the terminal took is in the journal,
by its process identifier or, when the driver never recorded the reply, by the record it wrote
before sending the start) and against the refunded sums the simulator keeps; the terminal
never sees a refund beyond what remains of its payment. The host process's resident memory
and open file descriptors (and Windows handles under Wine) are sampled after the warm-up and
at the end; neither may grow beyond a small margin.

With --power-cuts (and --lib naming the soak's power-cut library, which notes how much of the
journal has reached the disk), each kill is a power cut: the journal loses whatever had not
reached the disk, sometimes leaving zero bytes in its place.

    tools/soak.py --host dist/linux-x86_64/orvela-host --lib dist/linux-x86_64/libOrvelaSmartPOS_x64.so
    tools/soak.py --host dist/windows-x86_64/orvela-host.exe --lib dist/windows-x86_64/OrvelaSmartPOS_x64.dll \\
        --platform win32 --emulator tools/wine-run
    tools/soak.py ... --kill-rate 0.05
    tools/soak.py ... --lib build/linux/tests/libOrvelaSmartPOS_powercut.so --kill-rate 0.05 --power-cuts

Exit status 0 when every check held, 1 otherwise.
"""
import argparse
import collections
import fcntl
import json
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCENARIO = os.path.join(REPO, "tests", "scenario")

START_PATHS = ("/v2/payment", "/v2/refund")
OUTCOMES = ("success", "fail", "unknown", "aborted")  # what the runner writes after "wait"
SETTLEMENTS = ("orphan", "fail", "lost", "noted")     # what a check writes of an open one
OPEN = ("wait", "unknown", "aborted", "noted")
CODE_3 = ("unknown", "aborted")
# The record of a start, written under a key of the driver's own before the request is sent.
START_CLOSINGS = ("started", "fail", "unanswered", "unconfirmed")
UNMATCHED_STARTS = ("starting", "unanswered", "unconfirmed")  # the terminal may have taken them unnamed
FINAL = ("success", "fail")
OPERATION_TIMEOUT_S = 240  # the longest legitimate operation: 60 s of waiting and 6 x 10 s

# One simulator under two address texts, each with a registration of its own.
DEVICES = (("127.0.0.1", "Касса 1"), ("localhost", "Касса 2"))

# The new scenarios' shares of the payments (kills only with --kill-rate).
START_KILL_RATE = 0.015
LEFT_OPEN_RATE = 0.02
TWO_HOSTS_RATE = 0.012
JOURNAL_TROUBLE_RATE = 0.015
STALE_START_RATE = 0.02  # of the payments
SALE_CALLS = 4           # how often a cashier tries one sale at most
RETRY_AFTER_CODE_3 = 0.2

# The warnings the check gives before an operation, and the journal line it writes for each
# operation it names in them once the cashier has been told.
WARNINGS = {
    "passed": "ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:",
    "interrupted": "ВНИМАНИЕ! Терминал Orvela мог провести операции, результат которых касса не "
                   "получила (работа кассы прервалась при их запуске):",
    "unanswered": "ВНИМАНИЕ! Терминал Orvela мог провести операции, на запуск которых касса не "
                  "получила ответа:",
    "lost": "ВНИМАНИЕ! Терминал Orvela не нашёл операции, результат которых касса не получила "
            "(они могли пройти):",
    "unknown": "ВНИМАНИЕ! Терминал Orvela не сообщил результат операций, которые могли пройти:",
}
TOLD_STATUS = {"passed": "orphan", "lost": "lost", "unknown": "noted",
               "interrupted": "unconfirmed", "unanswered": "unconfirmed"}
SECTION_OF = {"orphan": "passed", "lost": "lost", "noted": "unknown"}
START_SECTION = {"starting": "interrupted", "unanswered": "unanswered"}
KIND_WORDS = {"Оплата": "payment", "Возврат": "refund"}
LOG_STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ")
# Told beside an outcome the journal could not take; the process keeps it until it can.
NOT_RECORDED = re.compile(r"Результат операции (\S+) не записан в журнал операций драйвера")
JOURNAL_REFUSALS = {"lock": "Журнал операций драйвера занят другим окном 1С на этой кассе: ",
                    "fail": "Журнал операций драйвера недоступен для записи: "}
ITEM = re.compile(r"• (Оплата|Возврат) (\d+) тг, (?:processId ([^,\s]+)|(\d\d\.\d\d\.\d{4} \d\d:\d\d)$)")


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
                   help="share of operations during which the host process is killed at random "
                        "(and, with any rate above 0, the kills during a start and during the "
                        "customer's payment)")
    p.add_argument("--power-cuts", action="store_true",
                   help="every kill is a power cut (--lib must be the power-cut library)")
    p.add_argument("--verbose", action="store_true", help="one line per call")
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
        import harness  # importable once prepare_environment has run
        self.stderr = open(stderr_path, "ab")
        self.session = harness.ScriptSession(harness_host.command("script"), harness_host.env,
                                             stderr=self.stderr)
        self.process = self.session.process
        self.pid = self._host_pid()
        self.devices = {}     # address -> the device identifier Open gave
        self.selected = None  # the address the settings name now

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
        self.session.send(line)

    def kill(self):
        """Ends the host at once, as a crash would: nothing of it runs to its end."""
        for pid in [self.pid] + descendants(self.process.pid) + [self.process.pid]:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.process.wait(60)
        self.stderr.close()

    def answered(self):
        return self.session.answered()

    def read(self, line, timeout=OPERATION_TIMEOUT_S):
        try:
            reply = self.session.read(timeout)
        except TimeoutError:
            raise SoakFailure(f"no answer within {timeout} s to {line!r}")
        except EOFError:
            code = self.process.wait(10)
            raise SoakFailure(f"orvela-host ended (exit {code}) at {line!r}")
        if "error" in reply:
            raise SoakFailure(f"the host could not run {line!r}: {reply['error']}")
        return reply

    def call(self, line, timeout=OPERATION_TIMEOUT_S):
        self.send(line)
        return self.read(line, timeout)

    def close(self):
        code = self.session.close()
        self.stderr.close()
        return code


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


def column_address(column):
    """The address text of a journal line's terminal column ("<address>:<port>#<id>#<key>")."""
    return column.split("#")[0].rpartition(":")[0]


def warnings_in(text):
    """The operations a report names in its warnings, as (section, kind, amount, processId or
    None), and the lines of its warnings that are not understood."""
    items, strange = [], []
    section = None
    for line in (text or "").split("\n"):
        if line.startswith("ВНИМАНИЕ!"):
            section = next((k for k, heading in WARNINGS.items() if line == heading), None)
            if section is None:
                strange.append(line)
        elif not line.strip():
            section = None
        elif section and line.startswith("• "):
            m = ITEM.match(line)
            start = section in ("interrupted", "unanswered")
            if not m or (m[3] is None) != start:
                strange.append(line)
                continue
            items.append((section, KIND_WORDS[m[1]], int(m[2]), m[3]))
    return items, strange


class JournalTrouble:
    """What keeps the journal from the host: another process holding its lock ("lock"), or
    (with the power-cut library, which fails every append while "journal.fail" lies beside
    the journal) a disk that takes nothing ("fail")."""

    def __init__(self, journal_path, how, platform):
        self.journal_path = journal_path
        self.how = how
        self.platform = platform
        self.fd = None

    def begin(self):
        if self.how == "fail":
            open(os.path.join(os.path.dirname(self.journal_path), "journal.fail"), "wb").close()
            return
        self.fd = os.open(self.journal_path + ".lock", os.O_RDWR | os.O_CREAT, 0o644)
        if self.platform == "win32":
            # Wine keeps a Windows byte-range lock as a POSIX record lock on the file.
            fcntl.lockf(self.fd, fcntl.LOCK_EX, 1, 0)
        else:
            fcntl.flock(self.fd, fcntl.LOCK_EX)

    def end(self):
        if self.how == "fail":
            try:
                os.remove(os.path.join(os.path.dirname(self.journal_path), "journal.fail"))
            except FileNotFoundError:
                pass
        elif self.fd is not None:
            os.close(self.fd)  # lets go of the lock
            self.fd = None


class Journal:
    """Follows journal.tsv as it grows and keeps the life of every operation in it."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.history = collections.OrderedDict()  # processId -> [status, ...]
        self.records = {}                           # processId -> merged record
        self.lines = collections.Counter()          # journal lines by status
        # Operations and starts left "wait" or "starting" by an interruption, until settled.
        self.interrupted = set()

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

    @staticmethod
    def allowed(pid, kind, previous):
        if pid.startswith("local-"):
            return {None: ("starting",), "starting": START_CLOSINGS,
                    "unanswered": ("unconfirmed",)}.get(previous, ())
        return {
            None: ("wait",),
            # A check settles a "wait" that an interrupted call left behind.
            "wait": OUTCOMES + SETTLEMENTS,
            "unknown": SETTLEMENTS,
            "aborted": SETTLEMENTS,
            "noted": ("orphan", "fail", "lost"),
            "success": ("reversed",) if kind == "payment" else (),
            "orphan": ("reversed",) if kind == "payment" else (),
        }.get(previous, ())

    def take(self, lines):
        """Adds lines to the histories; raises when a line breaks an operation's life."""
        for cols in lines:
            _, pid, kind, amount, method, txn, status, refunded, terminal = cols
            life = self.history.setdefault(pid, [])
            previous = life[-1] if life else None
            if status not in self.allowed(pid, kind, previous):
                raise SoakFailure(f"journal: {pid} goes {' -> '.join(life + [status])}")
            life.append(status)
            if status not in ("wait", "starting"):
                self.interrupted.discard(pid)
            self.lines[status] += 1
            record = self.records.setdefault(pid, {"kind": kind, "amount": int(amount),
                                                   "method": "", "transactionId": "",
                                                   "refunded": refunded, "terminal": terminal})
            record["status"] = status
            if method:
                record["method"] = method
            if txn:
                record["transactionId"] = txn

    def unfinished(self, followed=()):
        """Operations and starts still under way although no call is: a bug."""
        return [pid for pid, life in self.history.items()
                if life[-1] in ("wait", "starting") and pid not in self.interrupted
                and pid not in followed]

    def unanswered_starts(self):
        """Starts without an answer: "unanswered", or "starting" left by a dead process."""
        return [pid for pid, life in self.history.items()
                if life[-1] == "unanswered" or (life[-1] == "starting" and pid in self.interrupted)]

    def open_operations(self):
        return [pid for pid, life in self.history.items()
                if life[-1] in OPEN and not pid.startswith("local-")]

    def mark_interrupted(self):
        self.interrupted |= {pid for pid, life in self.history.items()
                             if life[-1] in ("wait", "starting")}

    def unmatched_starts(self):
        """(kind, amount) of the starts whose reply the journal never recorded."""
        return collections.Counter((self.records[pid]["kind"], self.records[pid]["amount"])
                                   for pid, life in self.history.items()
                                   if pid.startswith("local-") and life[-1] in UNMATCHED_STARTS)

    def outcome(self, pid):
        """The runner's outcome: the status after "wait"."""
        life = self.history.get(pid, [])
        return life[1] if len(life) > 1 else None

    def closed_operations(self):
        return [pid for pid, life in self.history.items()
                if not pid.startswith("local-") and life[-1] not in OPEN]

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


class Sale:
    """A payment the till means to make, however many times the cashier has to try it."""

    def __init__(self, number, amount, line):
        self.number = number
        self.amount = amount
        self.line = line
        self.calls = 0
        self.starts = []  # (request sequence number, processId) of the payments it started
        self.told = []    # (position, how): the cashier was told of one of them
        self.done = False


class Call:
    """One line run by a host, and what came of it."""

    def __init__(self, kind, line, host, address, sale=None, fault=None):
        self.kind = kind
        self.line = line
        self.host = host
        self.address = address
        self.sale = sale
        self.fault = fault
        self.reply = None
        self.ok = None
        self.code = None
        self.text = ""
        self.report = ""  # what the cashier was told: the error text, or a window's text
        self.starts = []  # the start requests the terminal received during the call
        self.requests = []  # every request the terminal received during the call
        self.lines = []   # the journal lines written during the call
        self.foreign_lines = []  # those about operations another live process follows
        self.elapsed = 0.0
        self.log_sizes = {}  # the exchange log's files when the call was sent

    @property
    def where(self):
        what = self.line[3] if self.kind == "payment" else self.line[1:]
        return f"{self.kind} {what} via {self.address}"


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
        self.turn = 0
        self.stats = collections.Counter()
        self.codes = collections.Counter()
        self.lost_codes = collections.Counter()  # (fault, code) of starts whose reply was lost
        self.samples = []
        self.problems = []
        self.seen_problems = set()
        self.receipt = 0
        self.slowest = []  # (seconds, operation number, kind, fault)
        self.number = 0
        self.sales = []
        self.sale_of = {}         # processId -> the sale whose call started it
        self.terminal_status = {}  # processId -> what the terminal last said of it
        self.told_once = set()    # (processId, section) told so far
        self.said_not_found = set()  # operations a made-up status reply said were not found
        self.expired = set()  # addresses whose access token may have run out
        self.columns = set()      # the terminal columns the journal may carry
        self.kept = {}  # processId -> the host that keeps its outcome until the journal takes it

    # -- the run -----------------------------------------------------------------------------

    def run(self):
        started = time.monotonic()
        self.host = ScriptedHost(self.host_files, self.stderr_path)
        try:
            self.open_devices(self.host, register=True)
            key = (self.sim.public_key_sha256 or "")[:16]
            self.columns = {f"{address}:{self.sim.port}#OSP00001#{key}" for address, _ in DEVICES}
            for number in range(1, self.args.operations + 1):
                self.number = number
                self.operation(number)
                self.check_sales()
                if number == min(self.args.warm_up, self.args.operations) or number % 100 == 0 \
                        or number == self.args.operations:
                    self.sample(number)
                if number % 100 == 0 or number == self.args.operations:
                    self.check_against_simulator()
            self.check_sales(final=True)
        except SoakFailure as e:
            self.problems.append(f"operation {self.number}: {e}")
        finally:
            exit_code = self.host.close()
            if exit_code not in (0, None):
                self.problems.append(f"orvela-host exited {exit_code}")
        self.duration = time.monotonic() - started
        self.check_growth()
        return self.report()

    def select(self, host, address):
        """Points the settings at one of the two addresses (for the actions, which use them)."""
        if host.selected == address:
            return
        name = dict(DEVICES)[address]
        for line in [["SetParameter", "s:Address", "s:" + address],
                     ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                     ["SetParameter", "s:CashboxName", "s:" + name],
                     ["SetParameter", "s:ShowStatusWindow", "b:false"],
                     ["SetParameter", "s:WaitTimeout", "i:60"]]:
            host.call(line)
        host.selected = address

    def open_devices(self, host, register):
        """Opens the simulator under both addresses. register True: registers both; False:
        registers those whose tokens did not survive; None: leaves that to the first host."""
        for address, _ in DEVICES:
            self.select(host, address)
            reply = host.call(["Open", "e"])
            if reply["ret"]["v"] is not True:
                raise SoakFailure(f"Open under {address} failed: {self.last_error(host)}")
            host.devices[address] = reply["params"][0]["v"]
            if register is None:
                continue
            if not register and host.call(["DeviceTest", "e", "e"])["ret"]["v"] is True:
                continue
            if host.call(["DoAdditionalAction", "s:Register"])["ret"]["v"] is not True:
                raise SoakFailure(f"registration under {address} failed: {self.last_error(host)}")
            self.stats["registrations"] += 1
        self.take_requests()

    def new_host(self):
        self.host = ScriptedHost(self.host_files, self.stderr_path)
        self.open_devices(self.host, register=False)

    def last_error(self, host=None):
        reply = (host or self.host).call(["GetLastError", "e"])
        return reply["ret"]["v"], reply["params"][0]["v"]

    def take_requests(self, complete=False):
        """The terminal requests received since the last look. complete: waits (a while) until
        each has been answered, as those of a host just killed soon are."""
        deadline = time.monotonic() + 20
        while True:
            requests = self.sim.requests(self.seq)
            if not complete or all(q["durationMs"] is not None for q in requests) or \
                    time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if requests:
            self.seq = requests[-1]["seq"]
        return requests

    def request(self, seq):
        """The terminal request with that sequence number, as it stands now."""
        return next(q for q in self.sim.requests(seq - 1) if q["seq"] == seq)

    def journal_lines(self):
        lines = self.journal.new_lines()
        self.journal.take(lines)
        return lines

    def next_address(self):
        self.turn += 1
        return DEVICES[self.turn % 2][0]

    def bind(self, host, line, address):
        """The line for the device opened under that address."""
        if line[0] == "DoAdditionalAction":
            self.select(host, address)
            return line
        return [line[0], "s:" + host.devices[address]] + line[2:]

    # -- one operation -----------------------------------------------------------------------

    def operation(self, number):
        r = self.random
        kind = r.choices(["payment", "refund", "cancel", "reversal", "pending"],
                         weights=[50, 22, 8, 6, 14])[0]
        paid = self.journal.payments()
        if kind in ("refund", "cancel") and not paid:
            kind = "payment"
        scenario = None
        if kind == "payment":
            x = r.random()
            kills = self.args.kill_rate > 0
            if kills and x < START_KILL_RATE:
                scenario = self.start_kill
            elif kills and x < START_KILL_RATE + LEFT_OPEN_RATE:
                scenario = self.left_open
            elif x < START_KILL_RATE + LEFT_OPEN_RATE + TWO_HOSTS_RATE:
                scenario = self.two_hosts
            elif x < START_KILL_RATE + LEFT_OPEN_RATE + TWO_HOSTS_RATE + JOURNAL_TROUBLE_RATE:
                scenario = self.journal_trouble
        self.configure_terminal(kind, tokens=scenario is None)
        fault = self.inject_fault(kind) if scenario is None else None
        line = self.operation_line(kind, paid)
        sale = self.new_sale(number, line) if kind == "payment" else None
        self.stats[kind] += 1
        self.stats["operations"] += 1
        if scenario is not None:
            scenario(sale)
            return
        if self.args.kill_rate and r.random() < self.args.kill_rate:
            self.interrupted_operation(kind, line, fault, sale)
            return
        call = self.call(kind, line, sale, fault)
        self.slowest = sorted(self.slowest + [(call.elapsed, number, kind, fault)],
                              key=lambda x: -x[0])[:5]
        self.stats["operations over 5 s"] += call.elapsed > 5
        if sale is not None:
            self.repeat_sale(call)

    def new_sale(self, number, line):
        sale = Sale(number, int(float(line[3][2:])), line)
        self.sales.append(sale)
        return sale

    def call(self, kind, line, sale=None, fault=None, host=None, followed=frozenset()):
        """Runs one line on a host (the main one by default) and checks what came of it."""
        host = host or self.host
        address = self.next_address()
        call = Call(kind, self.bind(host, line, address), host, address, sale, fault)
        before = self.open_before(followed)
        call.log_sizes = self.log_sizes()
        host.send(call.line)
        return self.finish(call, before, followed)

    def log_sizes(self):
        folder = os.path.join(self.host_files.data_dir, "logs")
        try:
            return {name: os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)}
        except OSError:
            return {}

    def logged_since(self, sizes):
        """The exchange log's lines written since `sizes`, without their time stamps."""
        folder = os.path.join(self.host_files.data_dir, "logs")
        text = ""
        for name, size in sorted(self.log_sizes().items()):
            with open(os.path.join(folder, name), "rb") as f:
                f.seek(sizes.get(name, 0))
                text += f.read(max(0, size - sizes.get(name, 0))).decode("utf-8", "replace")
        return "\n".join(LOG_STAMP.sub("", line.rstrip("\r")) for line in text.split("\n"))

    def finish(self, call, before, followed=frozenset(), earlier_lines=()):
        """Reads the answer of a call sent, and checks it."""
        t0 = time.monotonic()
        call.reply = call.host.read(call.line)
        call.ok = call.reply["ret"]["v"]
        call.code, call.text = self.last_error(call.host)
        call.elapsed = time.monotonic() - t0
        call.report = call.text
        if call.kind == "pending" and call.ok is True:
            # The report went to a window (the Windows build shows one); the check puts the
            # same text in the exchange log.
            call.report = self.logged_since(call.log_sizes)
        self.sim.clear_faults()
        requests = self.take_requests()
        call.requests += requests
        call.starts += [q for q in requests if q["path"] in START_PATHS]
        lines = list(earlier_lines) + self.journal_lines()
        call.lines = [c for c in lines if c[1] not in followed]
        call.foreign_lines = [c for c in lines if c[1] in followed]
        if call.sale is not None:
            call.sale.calls += 1
        self.stats["calls"] += 1
        self.check(call, followed, before)
        if self.args.verbose:
            print(f"{self.number:5} {call.kind:9} {call.address:9} {call.elapsed:6.2f}s "
                  f"ret={call.ok!s:5} code={call.code} fault={call.fault}", flush=True)
        return call

    def repeat_sale(self, call):
        """The cashier tries the sale again after a warning, and now and then after code 3."""
        sale = call.sale
        while sale.calls < SALE_CALLS and call.ok is not True:
            warned = call.code == 1 and call.text.startswith("ВНИМАНИЕ!")
            if not warned and not (call.code == 3 and self.random.random() < RETRY_AFTER_CODE_3):
                return call
            self.stats["sales repeated after a warning" if warned else
                       "sales repeated after code 3"] += 1
            self.configure_terminal("payment")
            call = self.call("payment", sale.line, sale)
        return call

    def interrupted_operation(self, kind, line, fault, sale):
        """The host dies during the call (or the power goes); a new one opens the device and
        runs the check of unfinished operations."""
        r = self.random
        address = self.next_address()
        call = Call(kind, self.bind(self.host, line, address), self.host, address, sale, fault)
        self.host.send(call.line)
        time.sleep(r.choice([0, 0.005, 0.02, 0.1, 0.5, 2.0]) * r.random())
        cut, starts = self.kill_host(call)
        self.new_host()
        self.call("pending", ["DoAdditionalAction", "s:CheckPending"])
        if self.args.verbose:
            print(f"{self.number:5} {kind:9} interrupted{' by a power cut' if cut is not None else ''}"
                  f" (journal bytes lost: {cut or 0}); started on the terminal: {len(starts)}",
                  flush=True)

    def kill_host(self, call):
        """Kills the host in the middle of the call (with a power cut when asked); returns the
        journal bytes lost and the operations the call started."""
        self.host.kill()
        # What it kept for the journal dies with it: its "wait" line is an interrupted one.
        self.kept = {p: h for p, h in self.kept.items() if h is not self.host}
        self.sim.clear_faults()
        cut = self.cut_power() if self.args.power_cuts else None
        self.stats["interruptions"] += 1
        requests = self.take_requests(complete=True)
        starts = [q for q in call.starts + requests if q["path"] in START_PATHS and q.get("started")]
        if len({q["seq"] for q in starts}) > 1:
            raise SoakFailure(f"interrupted {call.where}: {len(starts)} operations started by one call")
        if call.sale is not None:
            call.sale.calls += 1
            self.note_starts(call.sale, starts)
        if cut is None:
            self.journal_lines()
        else:
            # Lines may be gone: the journal is read again from its start.
            interrupted = self.journal.interrupted
            self.journal = Journal(self.journal.path)
            self.journal.interrupted = interrupted
            self.journal_lines()
        self.journal.mark_interrupted()
        return cut, starts

    def wait_for(self, found, host, what, timeout=60):
        """Waits until found() gives something, or the host answers first (None)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if host.answered():
                return None
            seen = found()
            if seen:
                return seen
            time.sleep(0.03)
        raise SoakFailure(f"no {what} within {timeout} s")

    def start_received(self):
        """The payment start the terminal has taken, its reply still held back."""
        return next((q for q in self.sim.requests(self.seq) if q["path"] == "/v2/payment"
                     and q.get("started") and q["durationMs"] is None), None)

    def customer_awaited(self):
        """The payment the host follows: started, answered, and asked about once, so its
        "wait" line is on the disk."""
        requests = self.sim.requests(self.seq)
        for q in requests:
            if q["path"] == "/v2/payment" and q.get("started") and q["statusCode"] == 0:
                asked = "processId=" + q["started"]
                if any(s["path"] == "/v2/status" and s["seq"] > q["seq"] and s["query"] == asked
                       for s in requests):
                    return q
        return None

    def asked_about(self, pid):
        return any(q["path"] == "/v2/status" and q["query"] == "processId=" + pid
                   for q in self.sim.requests(self.seq))

    # -- the scenarios of the new faults -----------------------------------------------------

    def send_sale(self, sale, arm, reached, what, fault=None):
        """Sends the sale, armed by arm(), until reached() finds it under way on the terminal.
        A call the check refused first with a warning is checked as it is, and the cashier
        tries again. Returns the call and what reached() found, or None when the sale ended
        without getting there (it has then been checked and followed to its end)."""
        # A token that ran out would have the start refused and sent again, unarmed.
        for address in sorted(self.expired):
            self.select(self.host, address)
            if self.host.call(["DeviceTest", "e", "e"])["ret"]["v"] is not True:
                raise SoakFailure(f"the connection test under {address} failed: {self.last_error()}")
        self.expired.clear()
        self.take_requests()
        while True:
            arm()
            address = self.next_address()
            call = Call("payment", self.bind(self.host, sale.line, address), self.host, address,
                        sale, fault)
            before = self.open_before()
            self.host.send(call.line)
            found = self.wait_for(reached, self.host, what)
            if found:
                return call, found
            call = self.finish(call, before)
            self.stats["new faults: refused before the start"] += 1
            if not (call.code == 1 and call.text.startswith("ВНИМАНИЕ!")) or \
                    sale.calls >= SALE_CALLS:
                self.repeat_sale(call)
                return call, None
            self.stats["sales repeated after a warning"] += 1
            self.configure_terminal("payment", tokens=False)

    def start_kill(self, sale):
        """The host dies while its start waits for a late reply (the terminal took it); a new
        process repeats the same sale at once. The check before it must tell the cashier of
        the start the dead process left, before the repeat goes on."""
        call, start = self.send_sale(
            sale, lambda: self.sim.fault(kind="delay", path="/v2/payment", delay_ms=10000),
            self.start_received, "payment start", {"kind": "delay", "path": "/v2/payment"})
        if start is None:
            return
        self.stats["kills during the start"] += 1
        cut, starts = self.kill_host(call)
        self.stats["kills during the start: the terminal took it"] += bool(starts)
        self.new_host()
        self.configure_terminal("payment")
        repeat = self.call("payment", sale.line, sale)
        items, _ = warnings_in(repeat.report)
        if not any(s == "interrupted" and k == "payment" and a == sale.amount for s, k, a, _ in items):
            self.problem(f"{repeat.where}: repeated after a kill during its start (requests "
                         f"{[(q['seq'], q['started'], q['fault'], q['durationMs']) for q in starts]}, "
                         f"journal {self.lives(p for _, p in sale.starts)}), not told of that start: "
                         f"{repeat.ok} code {repeat.code} {repeat.report[:300]!r}")
        self.repeat_sale(repeat)

    def left_open(self, sale):
        """The host dies while the customer pays; the terminal then settles the payment, or
        forgets it, and the check before the repeated sale may meet a late, failed or
        unreadable status reply, or one about another operation."""
        r = self.random
        call, start = self.send_sale(sale, lambda: self.sim.configure(outcome="never"),
                                     self.customer_awaited, "status request of the payment")
        if start is None:
            return
        self.stats["left open"] += 1
        pid = start["started"]
        self.kill_host(call)
        fate = r.choices(["forget", "success", "fail", "unknown"], weights=[30, 45, 15, 10])[0]
        self.stats[f"left open: {'forgotten' if fate == 'forget' else fate}"] += 1
        if fate == "forget":
            self.terminal_status[pid] = "forgotten"
            self.sim.forget(pid)
            self.stats["fault forgotten"] += 1
        else:
            self.sim.settle(pid, outcome=fate)
        fault = None
        if r.random() < 0.7:
            fault = self.status_fault(pid)
            self.stats[f"left open: status {fault['kind']}"] += 1
        self.new_host()
        self.configure_terminal("payment")
        if fault is not None:
            self.sim.fault(**fault)
        repeat = self.call("payment", sale.line, sale, fault)
        # What the check must make of it: (journal line, warning); an "unknown" one is
        # settled by actualize once it is ten seconds old.
        expected = [("noted", "unknown")] if fault else {
            "forget": [("lost", "lost")], "success": [("orphan", "passed")], "fail": [("fail", None)],
            "unknown": [("noted", "unknown"), ("orphan", "passed")]}[fate]
        written = [c[6] for c in repeat.lines if c[1] == pid]
        told = [s for s, _, _, p in warnings_in(repeat.report)[0] if p == pid]
        if not any(written == [status] and told == ([section] if section else [])
                   for status, section in expected):
            self.problem(f"{repeat.where}: after the payment {pid} was left open ({fate}, fault "
                         f"{fault and fault['kind']}) the check wrote {written} and told {told}, "
                         f"expected one of {expected}: {repeat.report[:300]!r}")
        self.repeat_sale(repeat)

    def journal_trouble(self, sale):
        """The journal cannot take what a payment writes: another process holds its lock
        past what an operation waits for it, or (with the power-cut library) every append
        fails. Before the call, the payment is refused and nothing starts (a lock held only
        a few seconds is waited for); while the customer pays, the host is told the outcome
        with a word that the journal lacks it, keeps it, and writes it with its next call.
        Meanwhile, now and then, a second process's check must leave it alone."""
        r = self.random
        how = "fail" if self.args.power_cuts and r.random() < 0.5 else "lock"
        when = r.choices(["before", "brief", "while paying"], weights=[25, 15, 60])[0]
        if how == "fail" and when == "brief":
            when = "before"
        self.stats[f"journal trouble: {how} {when}"] += 1
        trouble = JournalTrouble(self.journal.path, how, self.args.platform)
        if when != "while paying":
            trouble.begin()
            release = threading.Timer(2.0, trouble.end) if when == "brief" else None
            if release:
                release.start()
            try:
                call = self.call("payment", sale.line, sale)
            finally:
                if release:
                    release.join()
                trouble.end()
            refused = call.text.startswith(JOURNAL_REFUSALS[how])
            if when == "before" and (call.ok is not False or call.code != 1 or not refused or call.starts):
                self.problem(f"{call.where}: with the journal {how}, answered {call.ok}, code "
                             f"{call.code}, {len(call.starts)} starts: {call.text[:160]!r}")
            if when == "brief" and refused:
                self.problem(f"{call.where}: refused for a lock held two seconds: {call.text[:160]!r}")
            if refused:
                call = self.call("payment", sale.line, sale)
            self.repeat_sale(call)
            return

        call, start = self.send_sale(sale, lambda: self.sim.configure(outcome="never"),
                                     self.customer_awaited, "status request of the payment")
        if start is None:
            return
        pid = start["started"]
        trouble.begin()
        try:
            self.sim.settle(pid, outcome=r.choices(["success", "fail", "cancel"], weights=[80, 10, 10])[0])
            deadline = time.monotonic() + 60
            while not call.host.answered():
                if time.monotonic() > deadline:
                    raise SoakFailure(f"{call.where}: no answer within 60 s with the journal {how}")
                time.sleep(0.05)
        finally:
            trouble.end()
        call = self.finish(call, None)
        if pid not in self.kept:
            self.problem(f"{call.where}: with the journal {how} while the customer paid, the host "
                         f"was not told that the outcome of {pid} is not journaled: {call.text[:160]!r}")
            return
        if r.random() < 0.4:
            self.stats["journal trouble: a second process checks meanwhile"] += 1
            second = ScriptedHost(self.host_files, self.stderr_path + ".second")
            try:
                self.open_devices(second, register=None)
                self.call("pending", ["DoAdditionalAction", "s:CheckPending"], host=second,
                          followed={pid})
            finally:
                code = second.close()
            if code not in (0, None):
                self.problem(f"the second orvela-host exited {code}")
        self.call("pending", ["DoAdditionalAction", "s:CheckPending"])

    def status_fault(self, pid):
        """A status reply the check cannot learn from."""
        r = self.random
        kind = r.choices(["delay", "http500", "not-json", "raw", "other"],
                         weights=[35, 20, 15, 15, 15])[0]
        fault = {"kind": kind, "path": "/v2/status", "count": 1}
        if kind == "delay":
            fault["delay_ms"] = r.randint(4500, 6000)  # past the check's 4 s per request
        elif kind == "raw":
            fault.update(status=200, body=r.choice(['{"statusCode":0', "<html>busy</html>",
                                                    '{"statusCode":0,"data":{"status":"success"}}']))
        elif kind == "other":
            others = [p for p in self.known_operations() if p != pid]
            if not others:
                fault = {"kind": "http500", "path": "/v2/status", "count": 1}
            else:
                fault["process_id"] = r.choice(others)
        self.stats[f"fault {fault['kind']}"] += 1
        self.stats["faults injected"] += 1
        return fault

    def two_hosts(self, sale):
        """A second host process on the same data directory runs a check or a payment while
        the first waits for its customer (or for its start's reply). The second must leave
        the first one's operation alone: no settlement, no warning, no journal line."""
        r = self.random
        during_start = r.random() < 0.3

        def arm():
            self.sim.configure(outcome="never")
            if during_start:
                self.sim.fault(kind="delay", path="/v2/payment", delay_ms=8000)

        first, start = self.send_sale(
            sale, arm, self.start_received if during_start else self.customer_awaited,
            "payment start", {"kind": "delay", "path": "/v2/payment"} if during_start else None)
        if start is None:
            return
        self.stats["two hosts" + (" during the start" if during_start else " while the customer pays")] += 1
        pid = start["started"]
        first.starts = [q for q in self.take_requests() if q["path"] in START_PATHS]
        earlier = self.journal_lines()
        followed = {pid} | {c[1] for c in earlier if c[6] == "starting"}

        second = ScriptedHost(self.host_files, self.stderr_path + ".second")
        try:
            self.open_devices(second, register=None)
            if r.random() < 0.5:
                self.stats["two hosts: the second checks"] += 1
                other = self.call("pending", ["DoAdditionalAction", "s:CheckPending"],
                                  host=second, followed=followed)
            else:
                self.stats["two hosts: the second pays"] += 1
                line = self.operation_line("payment", {})
                other = self.call("payment", line, self.new_sale(self.number, line),
                                  host=second, followed=followed)
            earlier += other.foreign_lines
            items, _ = warnings_in(other.report)
            if any(p in followed for _, _, _, p in items):
                raise SoakFailure(f"{other.where}: the second process warned of {pid}, which the "
                                  f"first follows: {other.report[:300]!r}")
        finally:
            code = second.close()
        if code not in (0, None):
            self.problem(f"the second orvela-host exited {code}")

        if during_start:
            self.wait_for(lambda: self.asked_about(pid), self.host, "status request of the payment")
        self.sim.settle(pid, outcome=r.choices(["success", "fail", "cancel"], weights=[80, 10, 10])[0])
        first.starts = [self.request(q["seq"]) for q in first.starts]
        self.repeat_sale(self.finish(first, None, earlier_lines=earlier))

    # -- the terminal's behaviour and the faults ---------------------------------------------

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

    def configure_terminal(self, kind, tokens=True):
        """How the customer and the terminal behave in this operation. tokens: whether the
        access tokens may run out now (not where a start must take effect at the first try)."""
        r = self.random
        outcome = r.choices(["success", "fail", "cancel", "unknown"], weights=[86, 6, 6, 2])[0]
        # Most operations end at once; a few take a poll or two.
        duration = 0 if r.random() < 0.95 else r.choice([1200, 2500])
        self.sim.configure(outcome=outcome, method=r.choice(["card", "card", "qr", "handvi"]),
                           durationMs=duration)
        self.stats[f"terminal {outcome}"] += 1
        if r.random() < 0.03 and tokens:
            self.sim.expire_tokens()
            self.expired = {address for address, _ in DEVICES}
            self.stats["tokens expired"] += 1

    def inject_fault(self, kind):
        """At most one fault per operation; returns its description (None for none)."""
        r = self.random
        if kind == "payment" and r.random() < STALE_START_RATE:
            closed = self.journal.closed_operations()
            if closed:
                # The terminal starts the payment but names an earlier one: the driver's own
                # latest, or any it has journaled.
                old = closed[-1] if r.random() < 0.5 else r.choice(closed)
                fault = {"kind": "raw", "path": "/v2/payment", "count": 1, "process": True,
                         "status": 200,
                         "body": json.dumps({"statusCode": 0, "data": {"processId": old}},
                                            separators=(",", ":"))}
                self.sim.fault(**fault)
                self.stats["faults injected"] += 1
                self.stats["fault stale start reply"] += 1
                return dict(fault, stale=old)
        if r.random() >= 0.3:
            return None
        start = "/v2/refund" if kind in ("refund", "cancel", "reversal") else "/v2/payment"
        path = r.choices([start, "/v2/status", "/v2/actualize", "/v2/revoke", None],
                         weights=[40, 40, 4, 4, 12])[0]
        kinds = ["http500", "empty", "not-json", "array", "drop", "delay", "raw"]
        if path in ("/v2/status", "/v2/actualize"):
            kinds.append("other")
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
        if fault["kind"] == "other":
            # A reply about another operation of the terminal's, mostly a successful one.
            known = self.known_operations()
            paid = [p["pid"] for p in self.journal.payments().values() if p["pid"] in known]
            choices = paid if paid and r.random() < 0.7 else known
            if not choices:
                fault = {"kind": "http500", "path": path, "count": 1}
            else:
                fault["process_id"] = r.choice(choices)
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

    # -- checks after each call --------------------------------------------------------------

    def lives(self, pids):
        """The journal's lines of these operations, for a report."""
        return {p: self.journal.history.get(p) for p in pids}

    def known_operations(self):
        """Journaled operations the terminal still knows: another's record in a reply must not
        be a "not found", which would say the operation asked is gone."""
        return [p for p in self.journal.history if not p.startswith("local-")
                and self.terminal_status.get(p) != "forgotten"]

    def open_before(self, followed=frozenset()):
        """Before a call: the starts without an answer whose process is gone, and what the
        terminal says of the operations the journal has open."""
        starts = [p for p in self.journal.unanswered_starts() if p not in followed]
        pids = [p for p in self.journal.open_operations() if p not in followed and p not in self.kept]
        said = {op["processId"]: op["status"] for op in self.sim.operations(pids)} if pids else {}
        return {"starts": starts, "operations": {pid: said.get(pid, "forgotten") for pid in pids}}

    def terminal(self, pid):
        """The terminal's status of an operation now ("forgotten" when it does not know it)."""
        ops = self.sim.operations([pid])
        status = ops[0]["status"] if ops else self.terminal_status.get(pid, "forgotten")
        if ops or pid not in self.terminal_status:
            self.terminal_status[pid] = status
        return status

    def check(self, call, followed, before):
        where = call.where
        if call.host.process.poll() is not None:
            raise SoakFailure(f"orvela-host ended after {where}")
        stray = [c for c in call.foreign_lines if c[6] not in ("wait", "started")]
        if stray:
            raise SoakFailure(f"{where}: journaled {[(c[1], c[6]) for c in stray]}, which another "
                              "process follows")
        found = NOT_RECORDED.search(call.text or "")
        kept_now = found[1] if found else None
        if kept_now:
            self.kept[kept_now] = call.host
            self.stats["outcomes kept for the journal"] += 1
        unfinished = self.journal.unfinished(set(followed) | set(self.kept))
        if unfinished:
            raise SoakFailure(f"{where}: still \"wait\" or \"starting\" in the journal after the "
                              f"call: {unfinished}")
        lines = call.lines
        for c in lines:
            if c[8] not in self.columns:
                self.problem(f"{where}: journal line names the terminal {c[8]!r}, expected one of "
                             f"{sorted(self.columns)}")

        # The start requests that took effect on the terminal, and whether their reply reached
        # the driver as the terminal gave it.
        for q in call.starts:
            if q["fault"] in (None, "delay") and q["statusCode"] == 108:
                # The driver knows every payment the soak refunds: its own limit must come first.
                raise SoakFailure(f"{where}: the terminal refused a refund beyond the remainder: "
                                  f"{q['target']}")
        effective = [q for q in call.starts if q.get("started")]
        if len(effective) > 1:
            raise SoakFailure(f"{where}: {len(effective)} operations started by one call: "
                              f"{[(q['target'], q['fault']) for q in effective]}")
        delivered = bool(effective) and effective[0]["fault"] in (None, "delay")
        new_waits = [c[1] for c in lines if c[6] == "wait"]
        if delivered != (len(new_waits) == 1) or len(new_waits) > 1 or \
                (delivered and new_waits[0] != effective[0]["started"]):
            raise SoakFailure(f"{where}: the terminal started {[q['started'] for q in effective]} "
                              f"(reply delivered: {delivered}), new \"wait\" lines {new_waits}")
        if call.sale is not None:
            self.note_starts(call.sale, effective)

        ok, code, text = call.ok, call.code, call.text
        self.codes[(call.kind, ok, code)] += 1
        if effective and not delivered:
            # The terminal started it, the driver never heard: the cashier must hear that.
            self.stats["start replies lost (operation unknown to the driver)"] += 1
            self.lost_codes[(effective[0]["fault"], code)] += 1
            if code != 3 or not any(c[6] == "unanswered" for c in lines):
                self.problem(f"{where}: the terminal started {effective[0]['started']}, its reply "
                             f"was spoiled ({effective[0]['fault']}); code {code}, start lines "
                             f"{[c[6] for c in lines if c[1].startswith('local-')]}")
        # A "not found" the soak made up: the operation asked about may be journaled "lost"
        # although the terminal still knows it.
        if call.fault and "statusCode\":101" in call.fault.get("body", ""):
            self.said_not_found |= {q["query"].partition("=")[2] for q in call.requests
                                    if q["fault"] == "raw" and q["path"] == "/v2/status"}
        stale = (call.fault or {}).get("stale")
        if stale:
            touched = [c[6] for c in lines if c[1] == stale]
            if touched:
                raise SoakFailure(f"{where}: a start reply naming {stale} changed its record: {touched}")
        if kept_now and kept_now not in new_waits:
            self.problem(f"{where}: told that the outcome of {kept_now} was not journaled, but "
                         f"the call started {new_waits}")
        if new_waits and new_waits[0] == kept_now:
            # The journal has only its "wait": what the host was told must match the terminal.
            status = self.terminal(kept_now)
            expected_code = 0 if status == "success" else 1 if status in ("fail", "cancel") else 3
            if (ok is True) != (status == "success") or code != expected_code:
                raise SoakFailure(f"{where}: told {ok}, code {code} of {kept_now}, which the "
                                  f"journal lacks; the terminal has it {status}")
        elif new_waits:
            pid = new_waits[0]
            outcome = self.journal.outcome(pid)
            self.stats[f"outcome {outcome}"] += 1
            if (ok is True) != (outcome == "success"):
                raise SoakFailure(f"{where}: the host was told {ok}, the journal says {outcome} ({pid})")
            expected_code = 0 if outcome == "success" else 3 if outcome in CODE_3 else 1
            if code != expected_code:
                self.problem(f"{where}: code {code} for outcome {outcome} ({pid}), "
                             f"expected {expected_code}: {text[:160]!r}")
            status = self.terminal(pid)
            if (outcome == "success") != (status == "success") and outcome in FINAL:
                raise SoakFailure(f"{where}: the journal says {outcome} for {pid}, the terminal {status}")
        elif ok is True and call.kind != "pending":
            raise SoakFailure(f"{where}: true without an operation on the terminal")
        # Without a window the check's report comes back as the error text (code 1).
        if call.kind == "pending" and not (ok is True or (ok is False and code == 1 and text)):
            self.problem(f"{where}: the check of unfinished operations returned {ok}: {text[:160]!r}")

        self.check_told(call)
        self.check_found(call, before)
        self.check_kept(call, kept_now)

        for txn, p in self.journal.payments().items():
            if p["refunded"] > p["amount"]:
                raise SoakFailure(f"{where}: payment {txn} of {p['amount']} refunded {p['refunded']}")

    def check_told(self, call):
        """The check's warnings against what it journaled in the same call: each operation it
        names has its line, each line it wrote of a finding was told, and none twice."""
        where = call.where
        items, strange = warnings_in(call.report)
        if strange:
            self.problem(f"{where}: warning lines not understood: {strange[:3]}")
        if items and call.kind != "pending":
            if call.ok is not False or call.code != 1:
                self.problem(f"{where}: a warning answered {call.ok}, code {call.code}")
            if call.starts:
                raise SoakFailure(f"{where}: an operation was started although the check warned: "
                                  f"{call.report[:200]!r}")
        history = self.journal.history
        written = {(c[1], c[6]) for c in call.lines}
        named = {(p, s) for s, _, _, p in items if p}
        starts_told = collections.Counter((s, k, a) for s, k, a, p in items if not p)
        starts_closed = collections.Counter()
        for c in call.lines:
            pid, status = c[1], c[6]
            if status in ("orphan", "fail", "lost", "noted", "unconfirmed") and \
                    column_address(self.journal.records[pid]["terminal"]) != call.address:
                self.stats["settled under the other address"] += 1
            if status == "unconfirmed":
                life = history[pid]
                previous = life[life.index("unconfirmed") - 1]
                starts_closed[(START_SECTION[previous], c[2], int(c[3]))] += 1
            elif status in SECTION_OF and (pid, SECTION_OF[status]) not in named:
                self.problem(f"{where}: journaled {pid} \"{status}\" without telling the cashier: "
                             f"{call.report[:200]!r}")
        for pid, section in named:
            if (pid, TOLD_STATUS[section]) not in written:
                self.problem(f"{where}: told of {pid} ({section}) but journaled "
                             f"{[s for p, s in written if p == pid]}")
            if (pid, section) in self.told_once:
                self.problem(f"{where}: told of {pid} ({section}) a second time")
            self.told_once.add((pid, section))
            self.stats[f"told: {section}"] += 1
        if starts_told != starts_closed:
            self.problem(f"{where}: starts told {dict(starts_told)}, closed {dict(starts_closed)}")
        self.stats["told: interrupted"] += sum(n for (s, _, _), n in starts_told.items() if s == "interrupted")
        self.stats["told: unanswered"] += sum(n for (s, _, _), n in starts_told.items() if s == "unanswered")

        # What the cashier now knows of each sale's payments.
        position = self.seq + 0.5
        if call.sale is not None and call.code == 3:
            call.sale.told.append((position, "code 3"))
        for section, kind, amount, pid in items:
            if kind != "payment":
                continue
            if pid:
                sale = self.sale_of.get(pid)
                if sale is not None:
                    sale.told.append((position, "warning"))
            else:
                for sale in self.sales:
                    if sale.amount == amount and sale.starts:
                        sale.told.append((position, "warning"))

    def check_kept(self, call, kept_now):
        """An outcome a process kept is in the journal once its next call returns, written
        before anything else: that call's check never takes it for one 1C did not get."""
        named = {p for _, _, _, p in warnings_in(call.report)[0]}
        for pid, host in list(self.kept.items()):
            if pid == kept_now:
                continue
            if pid in named:
                self.problem(f"{call.where}: warned of {pid}, whose outcome the host was told and "
                             f"a live process keeps for the journal: {call.report[:200]!r}")
            if host is not call.host:
                continue
            del self.kept[pid]
            life = self.journal.history.get(pid, [])
            if not life or life[-1] not in FINAL:
                self.problem(f"{call.where}: the outcome of {pid} kept for the journal is still "
                             f"not written after the next call: {life}")

    def check_found(self, call, before):
        """Every check reports and closes the starts without an answer that no live process
        follows; once it has asked the terminal unhindered, nothing the terminal had settled or
        forgotten before the call stays open in the journal."""
        # A journal the call could not use keeps the check from running at all.
        if before is None or call.text.startswith(tuple(JOURNAL_REFUSALS.values())):
            return
        for pid in before["starts"]:
            if self.journal.history[pid][-1] != "unconfirmed":
                self.problem(f"{call.where}: the start {pid} is still "
                             f"\"{self.journal.history[pid][-1]}\" after the check")
        if call.fault and call.fault.get("path") not in START_PATHS:
            return
        for pid, status in before["operations"].items():
            if status in FINAL or status == "forgotten":
                last = self.journal.history[pid][-1]
                if last in OPEN:
                    self.problem(f"{call.where}: {pid} is still \"{last}\" after the check, the "
                                 f"terminal had it {status} (started via "
                                 f"{column_address(self.journal.records[pid]['terminal'])})")

    def note_starts(self, sale, effective):
        for q in effective:
            if (q["seq"], q["started"]) not in sale.starts:
                sale.starts.append((q["seq"], q["started"]))
                self.sale_of[q["started"]] = sale

    def check_sales(self, final=False):
        """For every sale, the terminal took at most one payment unless the cashier was told of
        the first after it was started and before the next one was sent."""
        waiting = [s for s in self.sales if not s.done and len(s.starts) > 1]
        pids = [p for s in waiting for _, p in s.starts
                if self.terminal_status.get(p) not in FINAL + ("forgotten",)]
        if pids:
            said = {op["processId"]: op["status"] for op in self.sim.operations(pids)}
            for p in pids:
                if p in said:
                    self.terminal_status[p] = said[p]
        for sale in waiting:
            statuses = [self.terminal_status.get(p) for _, p in sale.starts]
            taken = sorted((seq, p) for seq, p in sale.starts if self.terminal_status.get(p) == "success")
            for (first, p1), (second, p2) in zip(taken, taken[1:]):
                told = [how for at, how in sale.told if first < at < second]
                if not told:
                    raise SoakFailure(
                        f"sale #{sale.number} ({sale.amount} тг): the terminal took {p1} and then "
                        f"{p2} (requests {first} and {second}) without the cashier being told of "
                        f"the first in between; told at {sale.told}")
            if final or all(s in FINAL + ("forgotten",) for s in statuses):
                sale.done = True
                self.stats["sales started more than once"] += 1
                if len(taken) > 1:
                    self.stats["sales the terminal took more than once, the cashier told"] += 1
                    for (first, _), (second, _) in zip(taken, taken[1:]):
                        how = [h for at, h in sale.told if first < at < second]
                        self.stats[f"told before a second payment: {how[0]}"] += 1

    def problem(self, text):
        """A fault that does not stop the run; reported once per kind of text."""
        key = text.split(":")[0].split(" ")[0] + text.split(": ", 1)[-1][:40]
        self.stats["problems"] += 1
        if len(self.problems) < 40 and key not in self.seen_problems:
            self.seen_problems.add(key)
            self.problems.append(f"operation {self.number}: {text}")

    def check_against_simulator(self):
        """The journal's verdicts against the terminal's, and the terminal's refunded sums."""
        operations = {op["processId"]: op for op in self.sim.operations()}
        for pid, op in operations.items():
            self.terminal_status[pid] = op["status"]
        for pid, life in self.journal.history.items():
            op = operations.get(pid)
            if op is None:
                continue  # lost on purpose, or a start record
            said_success = "success" in life or "orphan" in life
            if said_success and op["status"] != "success":
                raise SoakFailure(f"journal says {life} for {pid}, the terminal {op['status']}")
            if "fail" in life and op["status"] == "success":
                raise SoakFailure(f"journal says {life} for {pid}, the terminal success")
            if "lost" in life and pid not in self.said_not_found:
                raise SoakFailure(f"journal says {life} for {pid}, which the terminal still knows")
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
        s = self.stats

        def counts(prefix):
            return ", ".join(f"{k[len(prefix):]} {v}" for k, v in sorted(s.items()) if k.startswith(prefix))

        print(f"soak: {s['operations']} operations ({s['calls']} calls), seed {a.seed}, "
              f"{a.platform}, {self.duration:.0f} s")
        print("  operations: " + ", ".join(f"{k} {s[k]}" for k in
                                            ("payment", "refund", "cancel", "reversal", "pending")))
        print("  terminal:   " + ", ".join(f"{k.split()[1]} {v}" for k, v in sorted(s.items())
                                            if k.startswith("terminal ") and k != "terminal operations")
              + f"; tokens expired {s['tokens expired']}")
        print(f"  faults:     {s['faults injected']} injected ({counts('fault ')})")
        print("  outcomes:   " + counts("outcome "))
        print("  journal lines: " + ", ".join(f"{k} {v}" for k, v in self.journal.lines.most_common()))
        print(f"  kills during the start: {s['kills during the start']} (the terminal took the start "
              f"{s['kills during the start: the terminal took it']}); refused by a warning before "
              f"a new fault's start (then repeated): {s['new faults: refused before the start']}")
        print(f"  left open while the customer paid: {s['left open']} ({counts('left open: ')})")
        print(f"  two hosts: during the start {s['two hosts during the start']}, while the customer "
              f"pays {s['two hosts while the customer pays']} ({counts('two hosts: ')})")
        print(f"  journal trouble: {counts('journal trouble: ')}; outcomes kept for the journal "
              f"{s['outcomes kept for the journal']}")
        print(f"  address alternation: operations settled or told under the other address "
              f"{s['settled under the other address']}")
        print("  told by the check: " + counts("told: "))
        print(f"  sales: {len(self.sales)}, repeated after a warning "
              f"{s['sales repeated after a warning']}, after code 3 {s['sales repeated after code 3']}; "
              f"started more than once {s['sales started more than once']}; the terminal took more "
              f"than once, the cashier told in between "
              f"{s['sales the terminal took more than once, the cashier told']} "
              f"({counts('told before a second payment: ')})")
        for k in ("start replies lost (operation unknown to the driver)",
                  "terminal operations", "interruptions", "power cuts",
                  "journal bytes lost at power cuts", "registrations"):
            print(f"  {k}: {s[k]}")
        if self.lost_codes:
            print("  codes after a lost start reply (fault, code): " +
                  ", ".join(f"{f}/{c} {n}" for (f, c), n in sorted(self.lost_codes.items())))
        print(f"  operations over 5 s: {s['operations over 5 s']}; slowest: " +
              ", ".join(f"#{n} {k} {t:.1f} s" for t, n, k, _ in self.slowest))
        print("  host answers (kind, result, code): " +
              ", ".join(f"{k[0]}/{k[1]}/{k[2]} {v}" for k, v in sorted(self.codes.items(), key=str)))
        print("  footprint (operation: resident KiB, fds, handles):")
        for x in self.samples:
            print(f"    {x['operation']:5}: {x['rssKiB']:7} KiB  {x['fds']:4} fds  {x['handles']:5} handles")
        if self.samples:
            first, last = self.samples[0], self.samples[-1]
            print(f"  resident memory: {first['rssKiB']} KiB after {first['operation']} operations, "
                  f"{last['rssKiB']} KiB after {last['operation']}; file descriptors {first['fds']} -> "
                  f"{last['fds']}; handles {first['handles']} -> {last['handles']}")
        if self.problems:
            print(f"FAILED: {s['problems']} problems, {len(self.problems)} listed "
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
