"""A real browser for page tests: headless Chromium driven over the DevTools protocol through
a pipe (--remote-debugging-pipe), so that no driver program, web socket or network port is
needed beside the browser itself::

    with Browser() as browser:
        browser.open("http://127.0.0.1:8081/")
        browser.wait_for("document.querySelector('#screen').dataset.view === 'idle'")
        browser.click("#allow")                 # a real mouse click at the button's centre
        browser.screenshot("shot.png", "#screen")
        self.assertEqual(browser.errors, [])    # uncaught errors and console errors of the page

The browser is Debian's chromium (CHROMIUM names another); ``find_chromium`` says whether
there is one. Every wait has a time-out, and the browser is killed when it does not close.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

WIDTH, HEIGHT = 1280, 1000

# Closed network, root user, no desktop session: what Chromium needs to run headless here.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-extensions", "--disable-default-apps", "--mute-audio", "--hide-scrollbars",
         "--remote-debugging-pipe", f"--window-size={WIDTH},{HEIGHT}"]


def find_chromium():
    """The browser's path, or None when it is not installed."""
    for candidate in (os.environ.get("CHROMIUM"), "/usr/bin/chromium", shutil.which("chromium")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


class BrowserError(Exception):
    """The browser did not answer in time, or a page script failed."""


class Browser:
    def __init__(self, timeout=20.0):
        self.timeout = timeout
        self.errors = []  # texts of uncaught exceptions and console errors, in order
        self._next_id = 0
        self._buffer = b""
        self._session = None
        self.process = None

    # -- life cycle ------------------------------------------------------------------------

    def start(self):
        binary = find_chromium()
        if not binary:
            raise BrowserError("chromium is not installed")
        self.directory = tempfile.mkdtemp(prefix="orvela-browser-")
        to_browser = os.pipe()    # the browser reads commands on its fd 3
        from_browser = os.pipe()  # and writes replies and events on its fd 4

        def give_pipes():
            commands, replies = os.dup(to_browser[0]), os.dup(from_browser[1])
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self._log = open(os.path.join(self.directory, "chromium.log"), "wb")
        self.process = subprocess.Popen(
            [binary, *FLAGS, "--user-data-dir=" + os.path.join(self.directory, "profile"), "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._log,
            preexec_fn=give_pipes, close_fds=False)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self._out, self._in = to_browser[1], from_browser[0]
        try:
            page = next(t for t in self.command("Target.getTargets")["targetInfos"] if t["type"] == "page")
            self._session = self.command("Target.attachToTarget", targetId=page["targetId"],
                                         flatten=True)["sessionId"]
            for domain in ("Page.enable", "Runtime.enable", "Log.enable"):
                self.command(domain)
            self.command("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT,
                         deviceScaleFactor=1, mobile=False)
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.process is None:
            return
        try:
            self._session = None
            self._send("Browser.close", {})
            self.process.wait(5)
        except (OSError, BrowserError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait(5)
        for fd in (self._out, self._in):
            try:
                os.close(fd)
            except OSError:
                pass
        self.process = None
        self._log.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # -- the protocol ----------------------------------------------------------------------

    def _send(self, method, params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if self._session:
            message["sessionId"] = self._session
        os.write(self._out, json.dumps(message).encode() + b"\0")
        return self._next_id

    def command(self, method, **params):
        """Sends one command and returns its result; events that arrive meanwhile are noted."""
        wanted = self._send(method, params)
        deadline = time.monotonic() + self.timeout
        while True:
            while b"\0" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\0", 1)
                message = json.loads(raw)
                if message.get("id") == wanted:
                    if "error" in message:
                        raise BrowserError(f"{method}: {message['error']}")
                    return message.get("result", {})
                self._note(message)
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._in], [], [], left)[0]:
                raise BrowserError(f"{method}: no answer from the browser")
            chunk = os.read(self._in, 1 << 20)
            if not chunk:
                raise BrowserError(f"{method}: the browser has gone")
            self._buffer += chunk

    def _note(self, event):
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            self.errors.append(details.get("exception", {}).get("description") or details.get("text"))
        elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
            self.errors.append(" ".join(str(a.get("value", a.get("description"))) for a in params["args"]))
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            self.errors.append(params["entry"]["text"])

    # -- the page --------------------------------------------------------------------------

    def open(self, url):
        self.command("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete'")

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (promises awaited)."""
        result = self.command("Runtime.evaluate", expression=expression, returnByValue=True,
                              awaitPromise=True)
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=None):
        """Waits until the expression is truthy and returns its value."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise BrowserError(f"still false after {timeout or self.timeout} s: {expression}")
            time.sleep(0.05)

    def text(self, selector):
        return self.evaluate(f"document.querySelector({json.dumps(selector)}).textContent")

    def box(self, selector):
        """The element's box on the page, {x, y, width, height}, after scrolling it into view."""
        return self.evaluate(f"""(() => {{
            const element = document.querySelector({json.dumps(selector)});
            if (!element) return null;
            element.scrollIntoView({{block: "center"}});
            const r = element.getBoundingClientRect();
            return {{x: r.left, y: r.top, width: r.width, height: r.height}};
        }})()""")

    def click(self, selector):
        """A left click with the mouse at the centre of the element, which must be visible,
        enabled and not covered by another."""
        box = self.box(selector)
        if not box or not box["width"] or not box["height"]:
            raise BrowserError(f"{selector} is not shown")
        x, y = box["x"] + box["width"] / 2, box["y"] + box["height"] / 2
        hit = self.evaluate(f"""(() => {{
            const element = document.querySelector({json.dumps(selector)});
            const top = document.elementFromPoint({x}, {y});
            return !element.disabled && (top === element || element.contains(top));
        }})()""")
        if not hit:
            raise BrowserError(f"{selector} cannot be clicked")
        self.command("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
        for kind in ("mousePressed", "mouseReleased"):
            self.command("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def screenshot(self, path, selector=None, margin=0):
        """A PNG of the viewport, or of the element's box with `margin` pixels around it."""
        # The pointer leaves, so that no button shows as hovered.
        self.command("Input.dispatchMouseEvent", type="mouseMoved", x=WIDTH - 1, y=HEIGHT - 1)
        params = {"format": "png"}
        if selector:
            box = self.box(selector)
            params["clip"] = {"x": max(0, box["x"] - margin), "y": max(0, box["y"] - margin),
                              "width": box["width"] + 2 * margin, "height": box["height"] + 2 * margin,
                              "scale": 1}
        data = base64.b64decode(self.command("Page.captureScreenshot", **params)["data"])
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
