"""The Linux build's windows as the cashier meets them in orvela-host, natively on a virtual X
display (gtk_desktop), against orvela-terminal: registration and payment under the wait window,
its stop button answered both ways, the notices and the refund's question answered from the
keyboard, the about window. The windows are another process's here: they are found and read
through X. Without a display, or with another GTK in the process, the add-in shows nothing and
behaves as it always did without windows.

Runs with the native build only, when ORVELA_GTK_PROBE is set (the GTK window tests).
"""
import os
import subprocess
import time
import unittest

from gtk_desktop import GTK3, PROBE, shared_desktop
from harness import WINDOWS, headless, journal_rows, param, ret
from simulator import start_simulator
from test_payments import card, outcome
from test_payments_windows import ABORTED
from x_desktop import PRODUCT_TITLE, WAIT_TITLE, InBackground

REGISTERED = "Касса «Kassa1» зарегистрирована на терминале Orvela.\nТерминал ID: OSP00001"
NOT_REGISTERED = ("Касса «Kassa1» не зарегистрирована на терминале 127.0.0.1.\n"
                  "Выполните действие «Зарегистрировать кассу на терминале».")
GTK2 = "libgtk-x11-2.0.so.0"

desktop = None


def setUpModule():
    global desktop
    if WINDOWS or not PROBE:
        raise unittest.SkipTest("the GTK windows are tested with the native build's window tests")
    desktop = shared_desktop()


def press_stop_button(rect):
    """The stop button sits centred 88 pixels above the bottom of the client area."""
    left, top, width, height = rect
    desktop.click_at(left + width // 2, top + height - 88)


def icon_colour(rect):
    """Which icon the box shows, told by its colour: the warning's orange, or another."""
    left, top, width, height = rect
    red, _, blue = desktop.mean_colour((left, top, left + 90, top + height))
    return "warning" if red > blue + 15 else "information"


class HostWindowsTest(unittest.TestCase):
    def setUp(self):
        self.host = desktop.host(self)
        self.sim = start_simulator(self, duration_ms=0)

    def settings(self, window=True):
        return [["SetParameter", "s:Address", "s:127.0.0.1"], ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                ["SetParameter", "s:ShowStatusWindow", f"b:{'true' if window else 'false'}"]]

    def action(self, name, window=True):
        return InBackground(self.host, self.settings(window) + [["DoAdditionalAction", "s:" + name],
                                                                 ["GetLastError", "e"]])

    def notice(self):
        """The notice on the screen: its icon; the test closes it with Enter."""
        rect = desktop.wait_for(PRODUCT_TITLE)
        self.assertIn("_NET_WM_STATE_ABOVE", desktop.properties(PRODUCT_TITLE).get("_NET_WM_STATE(ATOM)", ""))
        icon = icon_colour(rect)
        desktop.answer_box(yes=False)
        return icon

    def register(self):
        run = self.action("Register", window=False)
        self.assertEqual(self.notice(), "information")
        out = run.join()
        self.assertIs(ret(out[-2]), True, out[-1])

    def journal(self):
        return journal_rows(self.host.data_dir)

    def test_registration_under_the_wait_window_then_the_notice(self):
        self.sim.configure(approveAfterMs=-1)
        run = self.action("Register")
        rect = desktop.wait_for(WAIT_TITLE, run=run)
        self.assertEqual(rect[2:], (520, 340))
        hints = desktop.properties(WAIT_TITLE)
        self.assertIn("_NET_WM_STATE_ABOVE", hints["_NET_WM_STATE(ATOM)"])
        self.assertEqual(hints["WM_WINDOW_ROLE(STRING)"], '"OrvelaPOS1CWaitWindow"')
        self.sim.wait_for_pending("Kassa1")
        self.assertEqual(self.sim.approve(), 1)
        self.assertEqual(self.notice(), "information")
        self.assertIsNone(desktop.window(WAIT_TITLE), "the wait window closes before the notice")
        out = run.join()
        self.assertEqual((ret(out[-2]), ret(out[-1])), (True, 0))

    def test_notices_tell_the_outcome_with_their_icon(self):
        run = self.action("CheckConnection")
        self.assertEqual(self.notice(), "warning")
        out = run.join()
        self.assertEqual((ret(out[-2]), param(out[-1], 0)), (False, NOT_REGISTERED))
        self.register()
        run = self.action("CheckConnection")
        self.assertEqual(self.notice(), "information")
        self.assertIs(ret(run.join()[-2]), True)

    def test_cashier_stops_waiting_after_saying_no_once(self):
        self.register()
        self.sim.next_operation(outcome="never")
        run = InBackground(self.host, self.settings() + [["Open", "e"], card("PayByPaymentCard", 1500),
                                                         ["GetLastError", "e"]])
        rect = desktop.wait_for(WAIT_TITLE, run=run)
        press_stop_button(rect)
        desktop.answer_box(yes=False)  # Enter: No, the wait goes on
        time.sleep(1.5)
        self.assertIsNotNone(desktop.window(WAIT_TITLE))
        press_stop_button(rect)
        desktop.answer_box(yes=True)
        out = run.join()
        self.assertIs(ret(out[-2]), False)
        self.assertEqual((ret(out[-1]), param(out[-1], 0)), (3, ABORTED))
        self.assertEqual([line[6] for line in self.journal()], ["wait", "aborted"])
        self.assertIsNone(desktop.window(WAIT_TITLE))

    def test_refund_without_rrn_asks_and_enter_answers_no(self):
        self.register()
        self.sim.next_operation(method="card")
        out = self.host.run(self.settings(window=False) + [["Open", "e"], card("PayByPaymentCard", 1000)])
        paid = outcome(out[-1])
        self.assertTrue(paid["ok"])
        for yes in (False, True):
            with self.subTest(yes=yes):
                run = InBackground(self.host, self.settings() + [["Open", "e"],
                                                                 card("ReturnPaymentByPaymentCard", 300),
                                                                 ["GetLastError", "e"]])
                desktop.answer_box(yes)
                out = run.join()
                self.assertEqual(outcome(out[-2])["ok"], yes, out[-1])
                refunds = [r for r in self.sim.requests() if r["path"] == "/v2/refund"]
                self.assertEqual(len(refunds), 1 if yes else 0)

    def test_about_window_opens_and_escape_closes_it(self):
        run = self.action("About")
        title = "О драйвере — " + PRODUCT_TITLE
        rect = desktop.wait_for(title, run=run)
        self.assertEqual(rect[2:], (860, 660))
        desktop.focus(title)
        desktop.press("Escape")
        out = run.join()
        self.assertEqual((ret(out[-2]), ret(out[-1])), (True, 0))
        self.assertIsNone(desktop.window(title))
        self.assertIn("  Окно «О драйвере»: \r\n", self.host.log_text())


class NoWindowTest(unittest.TestCase):
    """Where no GTK window can be shown the add-in behaves as it did before it had any: the job
    runs on the calling thread, the question is answered No, the notice goes to the log."""

    def setUp(self):
        self.sim = start_simulator(self, duration_ms=0)

    def day(self, env):
        host = desktop.host(self, env)
        settings = [["SetParameter", "s:Address", "s:127.0.0.1"], ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                    ["SetParameter", "s:ShowStatusWindow", "b:true"]]
        out = host.run(settings + [["DoAdditionalAction", "s:Register"], ["Open", "e"],
                                   card("PayByPaymentCard", 1000), card("ReturnPaymentByPaymentCard", 300),
                                   ["GetLastError", "e"], ["DoAdditionalAction", "s:About"]], timeout=60)
        self.assertIsNone(desktop.window(PRODUCT_TITLE))
        self.assertIs(ret(out[3]), True, out[3])
        self.assertTrue(outcome(out[5])["ok"])
        self.assertFalse(outcome(out[6])["ok"], "the question was answered No")
        self.assertTrue(param(out[7], 0).startswith("Возврат отменён"), out[7])
        self.assertIs(ret(out[8]), True)
        self.assertIn("  " + REGISTERED + "\nКлюч терминала (SHA-256): " + self.sim.public_key_grouped + "\n",
                      host.log_text())

    def test_without_a_display(self):
        self.day(headless(desktop.env))

    def test_with_another_gtk_in_the_process(self):
        if subprocess.run(["/sbin/ldconfig", "-p"], stdout=subprocess.PIPE).stdout.decode().find(GTK2) < 0:
            self.skipTest("GTK 2 is not installed")
        self.day(dict(desktop.env, LD_PRELOAD=GTK2))

    def test_the_add_in_does_not_need_the_toolkit_to_load(self):
        needed = subprocess.run(["readelf", "-d", os.environ["ORVELA_LIB"]], stdout=subprocess.PIPE,
                                check=True).stdout.decode()
        self.assertIn("(NEEDED)", needed)
        for name in ("gtk", "gdk", "glib", "gobject", "cairo", "pango", GTK3):
            self.assertNotIn(name, needed)


if __name__ == "__main__":
    unittest.main()
