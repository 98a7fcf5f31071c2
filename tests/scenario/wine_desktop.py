"""A private X display with a Wine prefix on it, for the tests that drive the Windows build's
windows with real mouse and keyboard input.

Xvfb picks a free display number itself, and the prefix is made fresh on that display, so that
Wine's desktop process starts there, detached from any output pipe, and the screen's dots per
inch can be changed without touching other tests. Making a prefix takes a while: one desktop
serves every module of a test run (``shared_desktop``) and ends when the run does.

X windows are found by their exact title; rectangles are (left, top, width, height) as X tells
them, or (left, top, right, bottom) as window_probe reports them (``click``).
"""
import atexit
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

from harness import Host

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
PROBE = os.environ.get("ORVELA_WINDOW_PROBE", "")
TOOLS = ("Xvfb", "xdotool", "xwininfo", "import")
SCREEN = (1280, 960)

PRODUCT_TITLE = "Orvela Pay Smart POS для 1С"  # the message boxes' caption
WAIT_TITLE = "Orvela Smart POS"


class Display:
    """A private Xvfb; the server picks a free display number itself."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-dpi", "96", "-nolisten", "tcp"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class WinePrefix:
    """A fresh prefix whose services run on the display, detached from our pipes."""

    def __init__(self, display_name):
        self.path = tempfile.mkdtemp(prefix="orvela-desktop-wine-")
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.path, DISPLAY=display_name, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8")
        self.wine = [os.environ.get("ORVELA_EMULATOR") or os.path.join(ROOT, "tools", "wine-run")]
        self.quiet([*self.wine, "wineboot", "--init"])
        self.quiet([WINESERVER, "-w"])
        self.quiet([WINESERVER, "-p"])
        # Wine draws captions itself: there is no window manager to draw them.
        self.set_value(r"HKCU\Software\Wine\X11 Driver", "Decorated", "REG_SZ", "N")
        # Segoe UI is not on Linux; the stand-in Wine picks by itself lacks the tenge sign.
        self.set_value(r"HKCU\Software\Wine\Fonts\Replacements", "Segoe UI", "REG_SZ", "DejaVu Sans")
        # The first window starts Wine's desktop process; no test should wait for that.
        self.quiet([*self.wine, *([PROBE, "warmup"] if PROBE else ["cmd", "/c", "exit"])])

    def quiet(self, command):
        subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)

    def set_value(self, key, name, kind, data):
        self.quiet([*self.wine, "reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"])

    def set_dpi(self, dpi):
        self.set_value(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(dpi))

    def stop(self):
        # The server writes the registry as it ends: removed before that, the folder comes back.
        try:
            for option in ("-k", "-w"):
                subprocess.run([WINESERVER, option], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        except subprocess.TimeoutExpired:
            pass
        shutil.rmtree(self.path, ignore_errors=True)


class Desktop:
    """The display and the prefix together; X tools and Windows programs run on it."""

    def __init__(self):
        missing = [t for t in TOOLS if not shutil.which(t)]
        if missing:
            raise RuntimeError("missing tools: " + " ".join(missing))
        self.display = Display()
        try:
            self.prefix = WinePrefix(self.display.name)
        except BaseException:
            self.display.stop()
            raise
        self.env = self.prefix.env
        self.wine = self.prefix.wine

    def stop(self):
        self.prefix.stop()
        self.display.stop()

    def host(self, testcase):
        """A Host that runs in this prefix with an empty data directory, removed afterwards."""
        host = Host(wine_prefix=self.prefix.path)
        host.env = dict(self.env)
        testcase.addCleanup(host.close)
        return host

    # -- X ---------------------------------------------------------------------------------

    def x(self, *command):
        """Runs an X tool on the display and returns its output (xdotool search fails when it
        finds nothing: the output is empty then)."""
        return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=30).stdout.decode()

    def window(self, title):
        """The shown X window with exactly this title: (left, top, width, height), or None."""
        for wid in self.x("xdotool", "search", "--name", "^" + title + "$").split():
            info = self.x("xwininfo", "-id", wid)
            fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
            if fields.get("Map State") == "IsViewable":
                return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                        int(fields["Width"]), int(fields["Height"]))
        return None

    def wait_for(self, title, timeout=30, shown=True):
        """Waits until the window with the title is shown (its rectangle) or gone (None)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.window(title)
            if (found is not None) == shown:
                if shown:
                    time.sleep(0.5)  # mapped is not yet ready for input
                return found
            time.sleep(0.1)
        raise AssertionError(f"window {title!r} {'never appeared' if shown else 'stayed'}")

    def click_at(self, x, y):
        self.x("xdotool", "mousemove", str(x), str(y), "click", "1")

    def click(self, rect):
        """Clicks the middle of a (left, top, right, bottom) rectangle."""
        self.click_at((rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2)

    def press(self, *keys):
        for key in keys:
            self.x("xdotool", "key", key)
            time.sleep(0.15)

    def focus(self, title):
        for wid in self.x("xdotool", "search", "--name", "^" + title + "$").split():
            self.x("xdotool", "windowfocus", wid)

    def answer_box(self, yes):
        """A question box has No as its default button; Tab moves to Yes. A notice has OK only,
        which Return presses."""
        self.wait_for(PRODUCT_TITLE)
        self.focus(PRODUCT_TITLE)
        self.press(*(("Tab", "space") if yes else ("Return",)))
        self.wait_for(PRODUCT_TITLE, shown=False)

    def grab(self, rect, *options):
        """The screen's (left, top, right, bottom) part through ImageMagick's import, with
        further output options (the last one names the output)."""
        left, top, right, bottom = rect
        subprocess.run(["import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                        "+repage", *options], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, timeout=30)

    def screenshot(self, path, *rects, margin=16):
        """Saves the part of the screen that holds the rectangles, as PNG without time stamps."""
        left = max(0, min(r[0] for r in rects) - margin)
        top = max(0, min(r[1] for r in rects) - margin)
        right = min(SCREEN[0], max(r[2] for r in rects) + margin)
        bottom = min(SCREEN[1], max(r[3] for r in rects) + margin)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        time.sleep(0.3)  # let the last paint reach the screen
        self.grab((left, top, right, bottom), "-strip", "-define", "png:exclude-chunks=date,time", path)

    def mean_colour(self, rect):
        """The average (red, green, blue) of a (left, top, right, bottom) part of the screen."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "part.ppm")
            self.grab(rect, "-depth", "8", "-compress", "none", "ppm:" + path)
            with open(path) as f:
                values = [int(v) for v in f.read().split()[4:]]  # after P3, width, height, 255
        pixels = len(values) // 3
        return tuple(sum(values[i::3]) // pixels for i in range(3))


_shared = None


def shared_desktop():
    """The test run's one desktop, made on first use and ended when the run ends."""
    global _shared
    if _shared is None:
        _shared = Desktop()
        atexit.register(_shared.stop)
    return _shared


class Probe:
    """One run of window_probe: its events in order, and requests while a window is up."""

    def __init__(self, desktop, *args):
        self.proc = subprocess.Popen([*desktop.wine, PROBE, *args], env=desktop.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.expect("ready")

    def _read(self):
        for line in self.proc.stdout:
            if line.strip():
                self.events.put(json.loads(line.decode()))
        self.events.put(None)

    def next(self, timeout=20):
        try:
            event = self.events.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no event from the probe within {timeout} s")
        if event is None:
            raise AssertionError("the probe ended early")
        return event

    def expect(self, name, timeout=20):
        event = self.next(timeout)
        if event["event"] != name:
            raise AssertionError(f"expected {name}, got {event}")
        return event

    def quiet_for(self, seconds):
        """True when the probe reports nothing for that long."""
        try:
            event = self.events.get(timeout=seconds)
        except queue.Empty:
            return True
        self.events.put(event)
        return False

    def request(self, what, answer):
        self.proc.stdin.write((what + "\n").encode())
        self.proc.stdin.flush()
        return self.expect(answer)

    def wait_for(self, what, answer, condition, timeout=10):
        """Asks again until the answer meets the condition; the last answer."""
        until = time.monotonic() + timeout
        while True:
            reply = self.request(what, answer)
            if condition(reply) or time.monotonic() > until:
                return reply
            time.sleep(0.1)

    def window(self, condition=lambda w: True):
        return self.wait_for("report", "window", lambda w: w["found"] and condition(w))

    def box(self, timeout=10):
        return self.wait_for("box", "box", lambda b: b["found"], timeout)

    def no_box(self):
        return self.wait_for("box", "box", lambda b: not b["found"])

    def finish(self):
        self.request("finish", "finishing")

    def end(self):
        try:
            return self.proc.wait(timeout=30)
        finally:
            self.proc.stdin.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class InBackground:
    """Runs the host's script on a thread while the test works the windows."""

    def __init__(self, host, lines):
        self.result = None
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(host, lines), daemon=True)
        self.thread.start()

    def _run(self, host, lines):
        try:
            self.result = host.run(lines, timeout=90)
        except BaseException as e:  # handed to the test in join()
            self.error = e

    def join(self, timeout=120):
        self.thread.join(timeout)
        if self.thread.is_alive():
            raise AssertionError("the host did not finish")
        if self.error:
            raise self.error
        return self.result
