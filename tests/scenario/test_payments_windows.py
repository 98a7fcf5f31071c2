"""What the cashier does in the windows during a payment or a refund, for real: the Windows build
under Wine on a private virtual X display, the wait window's stop button and the message boxes
pressed with real mouse and keyboard input, against orvela-terminal.

Like test_windows.py, the module runs its own Xvfb and its own Wine prefix, so that Wine's
desktop starts on that display. Runs with the Windows build only.
"""
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from harness import Host, WINDOWS, ret, param
from simulator import start_simulator
from test_payments import card, outcome

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
WAIT_TITLE = "Orvela Smart POS"
BOX_TITLE = "Orvela Pay Smart POS для 1С"
ABORTED = ("Ожидание прервано кассиром (Оплата 1500 тг).\n\nВНИМАНИЕ: на терминале операция всё ещё ждёт "
           "оплаты — Orvela не даёт отменить её из 1С.\nНажмите «Отмена» на экране терминала, иначе клиент "
           "может успеть оплатить.\n\nЕсли оплата всё же прошла — выполните действие «Проверить "
           "незавершённые операции»: драйвер её найдёт.")

display = None
prefix = None


class Display:
    """A private Xvfb; the server picks a free display number itself."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x960x24", "-dpi", "96", "-nolisten", "tcp"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
        self.path = tempfile.mkdtemp(prefix="orvela-payments-wine-")
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.path, DISPLAY=display_name, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8")
        self.wine = [os.environ.get("ORVELA_EMULATOR") or os.path.join(ROOT, "tools", "wine-run")]
        self.quiet([*self.wine, "wineboot", "--init"])
        self.quiet([WINESERVER, "-w"])
        self.quiet([WINESERVER, "-p"])
        # Wine draws captions itself: there is no window manager to draw them.
        self.quiet([*self.wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated", "/t", "REG_SZ",
                    "/d", "N", "/f"])
        self.quiet([*self.wine, "cmd", "/c", "exit"])

    def quiet(self, command):
        subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)

    def local_app_data(self):
        users = [u for u in os.listdir(os.path.join(self.path, "drive_c", "users")) if u != "Public"]
        return os.path.join(self.path, "drive_c", "users", users[0], "AppData", "Local")

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.path, ignore_errors=True)


def setUpModule():
    global display, prefix
    if not WINDOWS:
        raise unittest.SkipTest("the cashier's windows exist in the Windows build only")
    missing = [t for t in ("Xvfb", "xdotool", "xwininfo") if not shutil.which(t)]
    if missing:
        raise RuntimeError("missing tools: " + " ".join(missing))
    display = Display()
    try:
        prefix = WinePrefix(display.name)
    except BaseException:
        display.stop()
        raise


def tearDownModule():
    if prefix:
        prefix.stop()
    if display:
        display.stop()


def x(*command):
    return subprocess.run(command, env=prefix.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=30).stdout.decode()


def window(title):
    """The shown X window with exactly this title: (left, top, width, height), or None."""
    for wid in x("xdotool", "search", "--name", "^" + title + "$").split():
        fields = dict(line.strip().split(": ", 1) for line in x("xwininfo", "-id", wid).splitlines() if ": " in line)
        if fields.get("Map State") == "IsViewable":
            return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                    int(fields["Width"]), int(fields["Height"]))
    return None


def wait_for(title, timeout=30, shown=True):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = window(title)
        if (found is not None) == shown:
            if shown:
                time.sleep(0.5)  # mapped is not yet ready for input
            return found
        time.sleep(0.1)
    raise AssertionError(f"window {title!r} {'never appeared' if shown else 'stayed'}")


def press(*keys):
    for key in keys:
        x("xdotool", "key", key)
        time.sleep(0.15)


def press_stop_button(rect):
    """The stop button sits centred 88 pixels above the bottom of the client area."""
    left, top, width, height = rect
    x("xdotool", "mousemove", str(left + width // 2), str(top + height - 3 - 88), "click", "1")


def focus(title):
    for wid in x("xdotool", "search", "--name", "^" + title + "$").split():
        x("xdotool", "windowfocus", wid)


def answer_box(yes):
    """A question box has No as its default button; Tab moves to Yes. A notice has OK only."""
    wait_for(BOX_TITLE)
    focus(BOX_TITLE)
    press(*(("Tab", "space") if yes else ("Return",)))
    wait_for(BOX_TITLE, shown=False)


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


class CashierWindowsTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.host.env = dict(prefix.env)
        self.host.data_dir = os.path.join(prefix.local_app_data(), "OrvelaPOS1C")
        shutil.rmtree(self.host.data_dir, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.host.data_dir, True)
        self.sim = start_simulator(self, duration_ms=0)
        # Registration tells its success in a notice, which the cashier closes.
        run = InBackground(self.host, self.settings(window=False) + [["DoAdditionalAction", "s:Register"],
                                                                     ["GetLastError", "e"]])
        answer_box(yes=False)
        out = run.join()
        self.assertIs(ret(out[-2]), True, out[-1])

    def settings(self, window=True):
        return [["SetParameter", "s:Address", "s:127.0.0.1"], ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                ["SetParameter", "s:ShowStatusWindow", f"b:{'true' if window else 'false'}"], ["Open", "e"]]

    def sent(self, path):
        return [r["target"] for r in self.sim.requests() if r["path"] == path]

    def journal(self):
        with open(os.path.join(self.host.data_dir, "journal.tsv"), encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def test_cashier_stops_waiting_and_the_late_payment_is_reported_first(self):
        self.sim.next_operation(outcome="never")
        run = InBackground(self.host, self.settings() + [card("PayByPaymentCard", 1500), ["GetLastError", "e"]])
        rect = wait_for(WAIT_TITLE)
        self.assertEqual(rect[2:], (520, 340))
        press_stop_button(rect)
        answer_box(yes=False)  # No: the wait goes on
        time.sleep(1.5)
        self.assertIsNotNone(window(WAIT_TITLE))
        press_stop_button(rect)
        answer_box(yes=True)
        out = run.join()
        self.assertIs(ret(out[-2]), False)
        self.assertEqual((ret(out[-1]), param(out[-1], 0)), (3, ABORTED))
        process_id = self.journal()[0][1]
        self.assertEqual([l[6] for l in self.journal()], ["wait", "aborted"])
        self.assertIsNone(window(WAIT_TITLE))

        # The customer pays after all; the next payment first warns about it and waits for the
        # cashier to close the warning before it starts.
        self.sim.settle(process_id, "success")
        late = self.sim.operations()[0]["transactionId"]
        run = InBackground(self.host, self.settings() + [card("PayByPaymentCard", 2000), ["GetLastError", "e"]])
        wait_for(BOX_TITLE)
        self.assertEqual(self.sent("/v2/payment"), ["/v2/payment?amount=1500&owncheque=false"])
        answer_box(yes=False)
        out = run.join()
        self.assertIs(ret(out[-2]), True, out[-1])
        self.assertEqual(self.sent("/v2/payment")[-1], "/v2/payment?amount=2000&owncheque=false")
        self.assertIn("ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n"
                      f"• Оплата 1500 тг, processId {process_id}, карта, id {late}, ", self.host.log_text())
        orphan = [l for l in self.journal() if l[1] == process_id][-1]
        self.assertEqual(orphan[2:8], ["payment", "1500", "card", late, "orphan", ""])

    def test_refund_without_rrn_asks_the_cashier(self):
        self.sim.next_operation(method="card")
        out = self.host.run(self.settings(window=False) + [card("PayByPaymentCard", 1000)])
        paid = outcome(out[-1])
        self.assertTrue(paid["ok"])
        for yes in (False, True):
            with self.subTest(yes=yes):
                run = InBackground(self.host, self.settings() + [card("ReturnPaymentByPaymentCard", 300),
                                                                 ["GetLastError", "e"]])
                wait_for(BOX_TITLE)
                self.assertEqual(self.sent("/v2/refund"), [])
                answer_box(yes)
                out = run.join()
                refund = outcome(out[-2])
                if yes:
                    self.assertTrue(refund["ok"], out[-1])
                    self.assertEqual(self.sent("/v2/refund"),
                                     [f"/v2/refund?method=card&amount=300&transactionId={paid['rrn']}&owncheque=false"])
                else:
                    self.assertFalse(refund["ok"])
                    self.assertTrue(param(out[-1], 0).startswith("Возврат отменён: не выбрана исходная оплата"))
                    self.assertEqual(self.sent("/v2/refund"), [])


if __name__ == "__main__":
    unittest.main()
