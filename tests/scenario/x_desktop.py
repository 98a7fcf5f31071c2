"""A private X display and the X tools that drive windows on it, for the tests that press the
driver's windows with real mouse and keyboard input (wine_desktop for the Windows build under
Wine, gtk_desktop for the Linux build's GTK windows).

Xvfb picks a free display number itself. X windows are found by their exact title; rectangles
are (left, top, width, height) as X tells them, or (left, top, right, bottom) where a probe
reports them so (``click``).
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

SCREEN = (1280, 960)
TOOLS = ("Xvfb", "xdotool", "xwininfo", "import")

PRODUCT_TITLE = "Orvela Pay Smart POS для 1С"  # the message boxes' caption
WAIT_TITLE = "Orvela Smart POS"


class Display:
    """A private Xvfb; the server picks a free display number itself. It never resets: by
    default an X server starts afresh each time its last client leaves, and a program that
    connects meanwhile (a window opening just as the X tools of the test have ended) is cut
    off and shows nothing."""

    def __init__(self):
        missing = [t for t in TOOLS if not shutil.which(t)]
        if missing:
            raise RuntimeError("missing tools: " + " ".join(missing))
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-dpi", "96", "-nolisten", "tcp", "-noreset"],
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


class XScreen:
    """X tools run on the display named in ``env`` (DISPLAY)."""

    def __init__(self, env):
        self.env = env

    def x(self, *command):
        """Runs an X tool on the display and returns its output (xdotool search fails when it
        finds nothing: the output is empty then)."""
        return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=30).stdout.decode()

    def ids(self, title):
        """The X windows with exactly this title (WM_NAME)."""
        return self.x("xdotool", "search", "--name", "^" + title + "$").split()

    def window(self, title):
        """The shown X window with exactly this title: (left, top, width, height), or None."""
        for wid in self.ids(title):
            info = self.x("xwininfo", "-id", wid)
            fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
            if fields.get("Map State") == "IsViewable":
                return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                        int(fields["Width"]), int(fields["Height"]))
        return None

    def wait_for(self, title, timeout=30, shown=True, run=None):
        """Waits until the window with the title is shown (its rectangle) or gone (None); with
        the InBackground run that is to show it, fails at once with its outcome if it ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if run is not None and shown and not run.thread.is_alive():
                raise AssertionError(f"window {title!r} never appeared: the run ended with "
                                     f"{run.error or run.result}")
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
        for wid in self.ids(title):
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

    def pixels(self, rect):
        """The (red, green, blue) pixels of a (left, top, right, bottom) part of the screen."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "part.ppm")
            self.grab(rect, "-depth", "8", "-compress", "none", "ppm:" + path)
            with open(path) as f:
                tokens = [t for line in f if not line.startswith("#") for t in line.split()]
        values = [int(v) for v in tokens[4:]]  # after P3, width, height, 255
        return list(zip(values[0::3], values[1::3], values[2::3]))

    def mean_colour(self, rect):
        """The average (red, green, blue) of a (left, top, right, bottom) part of the screen."""
        pixels = self.pixels(rect)
        return tuple(sum(p[i] for p in pixels) // len(pixels) for i in range(3))


_shared = {}


def shared(kind):
    """The test run's one desktop of the kind (a class whose objects have stop()), made on first
    use and ended when the run ends: one display serves every module of a run."""
    if kind not in _shared:
        _shared[kind] = kind()
        atexit.register(_shared[kind].stop)
    return _shared[kind]


class ProbeRun:
    """One run of a window probe (a program that opens one of the driver's windows and reports
    on it as JSON lines): its events in order, and requests while a window is up."""

    def __init__(self, command, env):
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE,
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
