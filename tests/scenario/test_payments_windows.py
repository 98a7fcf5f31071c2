"""What the cashier does in the windows during a payment or a refund, for real: the Windows build
under Wine on a private virtual X display (wine_desktop), the wait window's stop button and the
message boxes pressed with real mouse and keyboard input, against orvela-terminal.

Runs with the Windows build only.
"""
import os
import time
import unittest

from harness import WINDOWS, journal_rows, ret, param
from simulator import start_simulator
from test_payments import card, outcome
from wine_desktop import PRODUCT_TITLE as BOX_TITLE, WAIT_TITLE, InBackground, shared_desktop

ABORTED = ("Ожидание прервано кассиром (Оплата 1500 тг).\n\nВНИМАНИЕ: на терминале операция всё ещё ждёт "
           "оплаты — Orvela не даёт отменить её из 1С.\nНажмите «Отмена» на экране терминала, иначе клиент "
           "может успеть оплатить.\n\nЕсли оплата всё же прошла — выполните действие «Проверить "
           "незавершённые операции»: драйвер её найдёт.")

desktop = None


def setUpModule():
    global desktop
    if not WINDOWS:
        raise unittest.SkipTest("the cashier's windows exist in the Windows build only")
    desktop = shared_desktop()


def press_stop_button(rect):
    """The stop button sits centred 88 pixels above the bottom of the client area."""
    left, top, width, height = rect
    desktop.click_at(left + width // 2, top + height - 3 - 88)


class CashierWindowsTest(unittest.TestCase):
    def setUp(self):
        self.host = desktop.host(self)
        self.sim = start_simulator(self, duration_ms=0)
        # Registration tells its success in a notice, which the cashier closes.
        run = InBackground(self.host, self.settings(window=False) + [["DoAdditionalAction", "s:Register"],
                                                                     ["GetLastError", "e"]])
        desktop.answer_box(yes=False)
        out = run.join()
        self.assertIs(ret(out[-2]), True, out[-1])

    def settings(self, window=True):
        return [["SetParameter", "s:Address", "s:127.0.0.1"], ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                ["SetParameter", "s:ShowStatusWindow", f"b:{'true' if window else 'false'}"], ["Open", "e"]]

    def sent(self, path):
        return [r["target"] for r in self.sim.requests() if r["path"] == path]

    def journal(self):
        return journal_rows(self.host.data_dir)

    def test_cashier_stops_waiting_and_the_late_payment_is_reported_first(self):
        self.sim.next_operation(outcome="never")
        run = InBackground(self.host, self.settings() + [card("PayByPaymentCard", 1500), ["GetLastError", "e"]])
        rect = desktop.wait_for(WAIT_TITLE)
        self.assertEqual(rect[2:], (520, 340))
        press_stop_button(rect)
        desktop.answer_box(yes=False)  # No: the wait goes on
        time.sleep(1.5)
        self.assertIsNotNone(desktop.window(WAIT_TITLE))
        press_stop_button(rect)
        desktop.answer_box(yes=True)
        out = run.join()
        self.assertIs(ret(out[-2]), False)
        self.assertEqual((ret(out[-1]), param(out[-1], 0)), (3, ABORTED))
        process_id = self.journal()[0][1]
        self.assertEqual([l[6] for l in self.journal()], ["wait", "aborted"])
        self.assertIsNone(desktop.window(WAIT_TITLE))

        # The customer pays after all; the next payment first warns about it, and once the
        # cashier has closed the warning it is refused with the same text: the cashier settles
        # the first with the customer, and the next attempt goes through.
        self.sim.settle(process_id, "success")
        late = self.sim.operations()[0]["transactionId"]
        run = InBackground(self.host, self.settings() + [card("PayByPaymentCard", 1500), ["GetLastError", "e"]])
        desktop.wait_for(BOX_TITLE)
        self.assertEqual(self.sent("/v2/payment"), ["/v2/payment?amount=1500&owncheque=false"])
        desktop.answer_box(yes=False)
        out = run.join()
        warning = ("ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n"
                   f"• Оплата 1500 тг, processId {process_id}, карта, id {late}, ")
        self.assertIs(ret(out[-2]), False)
        self.assertEqual(ret(out[-1]), 1)
        self.assertTrue(param(out[-1], 0).startswith(warning), out[-1])
        self.assertEqual(self.sent("/v2/payment"), ["/v2/payment?amount=1500&owncheque=false"])
        self.assertIn(warning, self.host.log_text())
        orphan = [l for l in self.journal() if l[1] == process_id][-1]
        self.assertEqual(orphan[2:8], ["payment", "1500", "card", late, "orphan", ""])

        out = self.host.run(self.settings(window=False) + [card("PayByPaymentCard", 1500), ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), True, out[-1])
        self.assertEqual(self.sent("/v2/payment")[-1], "/v2/payment?amount=1500&owncheque=false")

    def test_refund_without_rrn_asks_the_cashier(self):
        self.sim.next_operation(method="card")
        out = self.host.run(self.settings(window=False) + [card("PayByPaymentCard", 1000)])
        paid = outcome(out[-1])
        self.assertTrue(paid["ok"])
        for yes in (False, True):
            with self.subTest(yes=yes):
                run = InBackground(self.host, self.settings() + [card("ReturnPaymentByPaymentCard", 300),
                                                                 ["GetLastError", "e"]])
                desktop.wait_for(BOX_TITLE)
                self.assertEqual(self.sent("/v2/refund"), [])
                desktop.answer_box(yes)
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
