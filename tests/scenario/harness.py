"""Drives orvela-host the way the scenario tests need it.

Host runs a script of operations against the add-in of the build under test (natively, or
the Windows DLL under Wine) with a clean data directory of its own, and gives access to
that directory's files: the exchange log, token files, the journal.
"""
import datetime
import glob
import json
import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time

PLATFORM = os.environ.get("ORVELA_PLATFORM", "posix")
WINDOWS = PLATFORM == "win32"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def screenshot_path(name):
    """Where a window or page test puts a screenshot: beside the builds, so that a test run
    leaves the repository as it was. ORVELA_SCREENSHOTS=$PWD/docs/screenshots takes the
    committed ones again."""
    folder = os.environ.get("ORVELA_SCREENSHOTS") or os.path.join(REPO, "build", "screenshots")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def run_program(command, env, input=b"", timeout=120, merge=False):
    """Runs a program to its end: (exit status, stdout bytes, stderr bytes); with `merge`,
    stderr goes into stdout as it comes and the third is empty.

    The outputs go to files, not pipes: under Wine, the program that first needs one of Wine's
    own processes (services, the desktop) starts it, that process inherits the program's
    standard handles and outlives it, and a pipe would then stay open long after the program
    ended. The time-out counts until the program itself ends."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(command, input=input, env=env, stdout=out,
                              stderr=subprocess.STDOUT if merge else err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read()


def run_in_console(command, env, timeout=120):
    """Runs a program with a terminal for its input and outputs, as a person at a console
    does: (exit status, the text the terminal was given). Under Wine such a program has a
    real Windows console, which Wine draws on the terminal with control sequences (a blank
    may come as a cursor move): those are taken out, and the blanks with them, so compare
    texts without their blanks."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvpe(command[0], command, env)
        finally:
            os._exit(127)
    seen, status = b"", None
    deadline = time.monotonic() + timeout
    try:
        # Until the program has ended and its terminal has nothing more to give (a process
        # it started may hold the terminal open after it).
        while True:
            readable, _, _ = select.select([fd], [], [], 0.2)
            chunk = b""
            if readable:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # the terminal's last holder closed it
                    pass
            seen += chunk
            if status is None:
                ended, status = os.waitpid(pid, os.WNOHANG)
                if not ended:
                    status = None
            if status is not None and not chunk:
                break
            if time.monotonic() > deadline:
                if status is None:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                raise TimeoutError(" ".join(command))
    finally:
        os.close(fd)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", seen.decode("utf-8", errors="replace"))
    return os.waitstatus_to_exitcode(status), re.sub(r"\s+", "", text)


class ScriptSession:
    """orvela-host in script mode kept running: one line in, its answer out, so that a test can
    act between two lines (the files, the terminal) while the same process lives on."""

    def __init__(self, command, env, stderr=subprocess.DEVNULL):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=stderr, env=env)
        self.buffer = b""

    def send(self, line):
        self.process.stdin.write((json.dumps(line, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()

    def fill(self, wait):
        """Reads what the host has written, waiting at most `wait` seconds; False once it ended."""
        fd = self.process.stdout.fileno()
        readable, _, _ = select.select([fd], [], [], max(wait, 0))
        if not readable:
            return True
        chunk = os.read(fd, 65536)
        if not chunk:
            return False
        self.buffer += chunk
        return True

    def answered(self):
        """Whether the answer to the line sent is there (or the host has ended)."""
        if b"\n" in self.buffer:
            return True
        return not self.fill(0) or b"\n" in self.buffer

    def read(self, timeout=60):
        """The answer to the line sent; TimeoutError when none comes in time, EOFError when the
        host ended first."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no answer within {timeout} s")
            if not self.fill(left):
                raise EOFError("orvela-host ended")
        text, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(text.decode())

    def call(self, line, timeout=60):
        self.send(line)
        return self.read(timeout)

    def close(self):
        """Ends the script and the host (killed when it does not end); its exit status."""
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        return self.process.returncode


def headless(env):
    """The environment without a display: the Linux build then shows no windows, and nothing
    waits for a cashier who is not there."""
    return {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


def value(v):
    """The script form of a Python value: str -> wide string, bool, int -> int32, float."""
    if isinstance(v, bool):
        return f"b:{'true' if v else 'false'}"
    if isinstance(v, int):
        return f"i:{v}"
    if isinstance(v, float):
        return f"d:{v!r}"
    if v is None:
        return "e"
    return "s:" + v


class Host:
    """One data directory; each run() starts orvela-host with one component object. Under Wine
    the directory is that of the prefix given, else of WINEPREFIX's."""

    def __init__(self, wine_prefix=None):
        self.host = os.environ["ORVELA_HOST"]
        self.lib = os.environ["ORVELA_LIB"]
        emulator = os.environ.get("ORVELA_EMULATOR", "")
        self.prefix = [emulator] if emulator else []
        self.env = dict(os.environ)
        if WINDOWS:
            # The add-in finds its folder below the Wine user's local application data.
            self.data_dir = os.path.join(self._wine_local_app_data(wine_prefix), "OrvelaPOS1C")
        else:
            self.env = headless(self.env)
            self.xdg = tempfile.mkdtemp(prefix="orvela-scenario-")
            self.env["XDG_DATA_HOME"] = self.xdg
            self.data_dir = os.path.join(self.xdg, "OrvelaPOS1C")
            # The key that protects the tokens lives outside the data directory.
            self.env["XDG_CONFIG_HOME"] = os.path.join(self.xdg, "config")
            self.key_file = os.path.join(self.xdg, "config", "OrvelaPOS1C", "secret.key")
        shutil.rmtree(self.data_dir, ignore_errors=True)

    def close(self):
        shutil.rmtree(self.data_dir, ignore_errors=True)
        if not WINDOWS:
            shutil.rmtree(self.xdg, ignore_errors=True)

    @staticmethod
    def _wine_local_app_data(prefix=None):
        prefix = prefix or os.environ.get("WINEPREFIX") or os.path.join(REPO, "build", "wineprefix")
        users = [u for u in glob.glob(os.path.join(prefix, "drive_c", "users", "*")) if not u.endswith("Public")]
        if not users:
            raise RuntimeError(f"no Wine user profile in {prefix}")
        return os.path.join(users[0], "AppData", "Local")

    def command(self, *args):
        return self.prefix + [self.host, "--lib", self.lib, *args]

    def run(self, lines, options=(), timeout=120):
        """Runs the script lines (lists) and returns one dict per line, in order."""
        script = "".join(json.dumps(line, ensure_ascii=False) + "\n" for line in lines)
        status, stdout, stderr = run_program(self.command(*options, "script"), self.env, script.encode(), timeout)
        if status != 0:
            raise AssertionError(f"orvela-host exited {status}: {stderr.decode(errors='replace')} "
                                 f"(output: {stdout.decode(errors='replace')[-2000:]})")
        out = [json.loads(l) for l in stdout.decode().splitlines() if l.strip()]
        if len(out) != len(lines):
            raise AssertionError(f"{len(lines)} lines in, {len(out)} out: {stdout!r} {stderr!r}")
        return out

    def probe(self, address, port, path, params=(), token=None, terminal_id=None, timeout_ms=None,
              pin=None, cancel_after_ms=None):
        """One request through the driver's request core (terminal_probe); its reply as a dict,
        with "mayHaveSent", the "pin" the terminal showed and "elapsedMs", the request's own time.
        cancel_after_ms: the stop request turns true that long after the request began."""
        args = [os.environ["ORVELA_PROBE"], address, str(port), path]
        for name, val in params:
            args += ["--param", f"{name}={val}"]
        if token is not None:
            args += ["--token", token]
        if terminal_id is not None:
            args += ["--terminal-id", terminal_id]
        if timeout_ms is not None:
            args += ["--timeout", str(timeout_ms)]
        if pin is not None:
            args += ["--pin", pin]
        if cancel_after_ms is not None:
            args += ["--cancel-after", str(cancel_after_ms)]
        status, stdout, stderr = run_program(self.prefix + args, self.env)
        if status != 0:
            raise AssertionError(f"terminal_probe exited {status}: {stderr.decode(errors='replace')}")
        return json.loads(stdout.decode())

    def call(self, method, *params, prelude=()):
        """Runs one driver method (after the prelude lines) and returns its output line."""
        return self.run([*prelude, [method, *map(value, params)]])[-1]

    def log_text(self, log_dir=None):
        """Today's exchange log as text ("" when there is none)."""
        name = "orvela_" + datetime.date.today().strftime("%Y%m%d") + ".log"
        path = os.path.join(log_dir or os.path.join(self.data_dir, "logs"), name)
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""


def journal_rows(data_dir, starts=False):
    """The journal's lines as lists of their nine columns: those of the operations the terminal
    identified, or with starts=True those the driver writes under a key of its own ("local-...")
    before each start request."""
    try:
        with open(os.path.join(data_dir, "journal.tsv"), encoding="utf-8", errors="replace") as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    except FileNotFoundError:
        return []
    return [r for r in rows if (len(r) > 1 and r[1].startswith("local-")) == starts]


def ret(line):
    """The "v" of a line's return value."""
    return line["ret"]["v"]


def param(line, i):
    return line["params"][i]["v"]
