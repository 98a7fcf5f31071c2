"""A private X display (x_desktop) for the Linux build's GTK windows, natively: the tests press
them with real mouse and keyboard input and read them through X (titles, sizes, the window
manager hints) and through gtk_window_probe (tests/windows), which opens them in its own GTK
process and reports their widgets.

No window manager runs: windows sit where they ask to be, undecorated. One display serves every
module of a test run (``shared_desktop``) and ends when the run does.
"""
import codecs
import os

from harness import Host, headless
from x_desktop import Display, ProbeRun, XScreen, shared

PROBE = os.environ.get("ORVELA_GTK_PROBE", "")
GTK3 = "libgtk-3.so.0"


class Desktop(XScreen):
    def __init__(self):
        self.display = Display()
        # GTK started on a bare display: no accessibility bus or settings service to look for.
        XScreen.__init__(self, dict(headless(os.environ), DISPLAY=self.display.name, GDK_BACKEND="x11",
                                    NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory"))

    def stop(self):
        self.display.stop()

    def host(self, testcase, env=None):
        """A Host on this display (or with the environment given) and an empty data directory,
        removed afterwards."""
        host = Host()
        host.env = dict(env if env is not None else self.env, XDG_DATA_HOME=host.xdg)
        testcase.addCleanup(host.close)
        return host

    def ids(self, title):
        """The shown X windows whose _NET_WM_NAME is exactly the title. GTK writes WM_NAME, which
        xdotool searches, only where the process's locale can encode the title: orvela-host
        keeps the C locale, so its Russian titles are in _NET_WM_NAME alone."""
        found = []
        for wid in self.x("xdotool", "search", "--onlyvisible", "--classname", ".").split():
            out = self.x("xprop", "-notype", "-id", wid, "_NET_WM_NAME")
            if " = " in out and quoted(out.split(" = ", 1)[1].strip()) == title:
                found.append(wid)
        return found

    def properties(self, title):
        """The window manager hints of the shown window with the title, as xprop prints them:
        {"_NET_WM_STATE(ATOM)": "_NET_WM_STATE_ABOVE, ...", ...}."""
        for wid in self.ids(title):
            out = self.x("xprop", "-id", wid, "_NET_WM_STATE", "WM_WINDOW_ROLE", "WM_TRANSIENT_FOR",
                         "_NET_WM_WINDOW_TYPE")
            return dict(line.split(" = ", 1) for line in out.splitlines() if " = " in line)
        return {}


def quoted(text):
    """A string as xprop prints it: in quotes, other than ASCII as octal escapes in the C locale."""
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        return None
    return codecs.escape_decode(text[1:-1].encode("utf-8"))[0].decode("utf-8", errors="replace")


def shared_desktop():
    return shared(Desktop)


class Probe(ProbeRun):
    """One run of gtk_window_probe on the desktop."""

    def __init__(self, desktop, *args):
        super().__init__([PROBE, *args], desktop.env)
