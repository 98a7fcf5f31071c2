"""A private X display (x_desktop) with a Wine prefix on it, for the tests that drive the Windows
build's windows with real mouse and keyboard input.

The prefix is made fresh on that display, so that Wine's desktop process starts there, detached
from any output pipe, and the screen's dots per inch can be changed without touching other tests.
Making a prefix takes a while: one desktop serves every module of a test run (``shared_desktop``)
and ends when the run does.
"""
import os
import shutil
import subprocess
import tempfile

from harness import Host
# The tests take these from here too.
from x_desktop import PRODUCT_TITLE, SCREEN, WAIT_TITLE, Display, InBackground, ProbeRun, XScreen, shared  # noqa: F401

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
PROBE = os.environ.get("ORVELA_WINDOW_PROBE", "")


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


class Desktop(XScreen):
    """The display and the prefix together; X tools and Windows programs run on it."""

    def __init__(self):
        self.display = Display()
        try:
            self.prefix = WinePrefix(self.display.name)
        except BaseException:
            self.display.stop()
            raise
        XScreen.__init__(self, self.prefix.env)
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


def shared_desktop():
    return shared(Desktop)


class Probe(ProbeRun):
    """One run of window_probe in the desktop's prefix."""

    def __init__(self, desktop, *args):
        super().__init__([*desktop.wine, PROBE, *args], desktop.env)
