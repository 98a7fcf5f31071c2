"""Taking and returning money through orvela-host against orvela-terminal, as the host does it:
settings, Open, the card methods with their seven parameters, GetLastError, and the journal the
driver keeps. Runs natively and with the Windows build under Wine, with the wait window off;
the cashier's windows are driven in test_payments_windows.py."""
import os
import re
import threading
import time
import unittest

from harness import Host, journal_rows, ret, param
from simulator import start_simulator

NOT_POSITIVE = "Сумма операции должна быть больше нуля."
DECLINED = ("Оплата по Orvela не выполнена.\nОперация отменена на терминале или клиентом либо "
            "отклонена Orvela. (Declined)")
UNKNOWN = "РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг, processId {}).\n" \
          "НЕ ПРОВОДИТЕ ОПЕРАЦИЮ ПОВТОРНО! Проверьте вкладку «История» на терминале.\n" \
          "Если операция прошла — выполните возврат на терминале или учтите её вручную.\n" \
          "Позже можно выполнить действие «Проверить незавершённые операции»."
NOT_FOUND_HINT = "Операция не найдена на терминале (терминал хранит операции 24 часа)."


def card(method, amount, rrn="", auth="", card_number="", receipt="17", device="1"):
    """A card method's line in the seven-parameter scheme."""
    return [method, "s:" + device, "s:" + card_number, f"d:{amount}", "s:" + receipt, "s:" + rrn,
            "s:" + auth, "s:"]


def outcome(line):
    """Return value and the out-parameters card number, RRN, authorisation code and slip (of a
    card method's line; another line's return value alone)."""
    if len(line.get("params", [])) < 7:
        return {"ok": ret(line)}
    return {"ok": ret(line), "card": param(line, 1), "rrn": param(line, 4), "auth": param(line, 5),
            "slip": param(line, 6)}


def abandoned_payment(sim, data_dir, amount=700, **script):
    """A payment started on the terminal with the register's token, still waiting there, whose
    journal ends in "aborted", as when the driver stopped following it; its processId."""
    sim.next_operation(outcome="never", **script)
    for token in reversed(sim.issued_tokens()):  # the register's access token
        started = sim.authorised("/v2/payment", [("amount", amount), ("owncheque", "false")], token=token)
        if started.status == 200:
            break
    process_id = started.data["processId"]
    with open(os.path.join(data_dir, "journal.tsv"), "a", encoding="utf-8", newline="") as f:
        begun = int(time.time()) - 30
        f.write(f"{begun}\t{process_id}\tpayment\t{amount}\t\t\twait\t\t127.0.0.1\n")
        f.write(f"{begun}\t{process_id}\tpayment\t{amount}\t\t\taborted\t\t127.0.0.1\n")
    return process_id


# The cashier's own check with nothing to report, where no window can show it (no display,
# natively or under Wine): the report comes back as the error text.
NOTHING_PENDING = (True, 0, "Незавершённых операций Orvela нет.")


class PaymentsTestCase(unittest.TestCase):
    """A registered cash register on a fresh simulator whose operations end at once."""

    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        self.sim = start_simulator(self, duration_ms=0)
        out = self.host.run(self.settings() + [["DoAdditionalAction", "s:Register"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), True, out[-1])

    def settings(self, window=False, wait_timeout=None):
        lines = [["SetParameter", "s:Address", "s:127.0.0.1"],
                 ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                 ["SetParameter", "s:ShowStatusWindow", f"b:{'true' if window else 'false'}"]]
        if wait_timeout is not None:
            lines.append(["SetParameter", "s:WaitTimeout", f"i:{wait_timeout}"])
        return lines + [["Open", "e"]]

    def run_card(self, *lines, **settings):
        """Runs the card lines, each followed by GetLastError: [(outcome, (code, text)), ...]."""
        script = self.settings(**settings)
        for line in lines:
            script += [line, ["GetLastError", "e"]]
        out = self.host.run(script)[len(self.settings(**settings)):]
        return [(outcome(out[i]), (ret(out[i + 1]), param(out[i + 1], 0))) for i in range(0, len(out), 2)]

    def pay(self, amount=1500, **kwargs):
        return self.run_card(card("PayByPaymentCard", amount, **kwargs))[0]

    def journal(self):
        """The journal's lines of identified operations as lists of their nine columns."""
        return journal_rows(self.host.data_dir)

    def starts(self):
        """The lines written before each start request: (kind, amount, status)."""
        return [(r[2], int(r[3]), r[6]) for r in journal_rows(self.host.data_dir, starts=True)]

    def statuses(self):
        """(processId, kind, amount, method, transactionId, status, refunded) of each line."""
        return [(l[1], l[2], int(l[3]), l[4], l[5], l[6], l[7]) for l in self.journal()]

    def sent(self, path):
        return [r["target"] for r in self.sim.requests() if r["path"] == path]

    def last_operation(self):
        return self.sim.operations()[-1]


class PaymentTest(PaymentsTestCase):
    def test_card_qr_and_palm_payments(self):
        self.sim.next_operation(method="card")
        self.sim.next_operation(method="qr")
        self.sim.next_operation(method="handvi")
        results = self.run_card(card("PayByPaymentCard", 1500), card("PayByPaymentCard", 2000, rrn="keep?"),
                                card("PayByPaymentCard", 2500))
        operations = self.sim.operations()
        (paid, error), (qr, _), (palm, _) = results
        self.assertEqual(error, (0, ""))
        self.assertIs(paid["ok"], True)
        self.assertRegex(paid["card"], r"^\d{6}\*{6}\d{4}$")
        self.assertEqual(paid["rrn"], operations[0]["transactionId"])
        self.assertRegex(paid["rrn"], r"^\d{12}$")
        self.assertRegex(paid["auth"], r"^[A-Z0-9]{6}$")
        self.assertRegex(paid["slip"], r"^ИП «Орвела Демо»\nАлматы пр\. Абая, 10\nБИН: 123456789012\n"
                                       r"Терминал: OSP00001\n\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\nОПЛАТА \(карта\)\n")
        self.assertIn("ОПЛАТА (карта)\nКарта: " + paid["card"] + " ", paid["slip"])
        self.assertIn("\nRRN: " + paid["rrn"] + "\nКод авторизации: " + paid["auth"] + "\n", paid["slip"])
        self.assertIn("\nСумма: 1500 тг\nОДОБРЕНО\n", paid["slip"])

        self.assertEqual((qr["ok"], qr["card"], qr["rrn"], qr["auth"]),
                         (True, "Orvela QR", operations[1]["transactionId"], ""))
        self.assertRegex(qr["rrn"], r"^\d{9}$")
        self.assertIn("ОПЛАТА (Orvela QR)\nНомер заказа: " + qr["rrn"] + "\nПродукт: Orvela Pay\n", qr["slip"])
        self.assertEqual((palm["ok"], palm["card"], palm["auth"]), (True, "Orvela Handvi", ""))
        self.assertIn("ОПЛАТА (Orvela Handvi)\n", palm["slip"])

        self.assertEqual(self.sent("/v2/payment"), ["/v2/payment?amount=1500&owncheque=false",
                                                    "/v2/payment?amount=2000&owncheque=false",
                                                    "/v2/payment?amount=2500&owncheque=false"])
        ids = [op["processId"] for op in operations]
        self.assertEqual(self.statuses(), [
            (ids[0], "payment", 1500, "", "", "wait", ""),
            (ids[0], "payment", 1500, "card", paid["rrn"], "success", ""),
            (ids[1], "payment", 2000, "", "", "wait", ""),
            (ids[1], "payment", 2000, "qr", qr["rrn"], "success", ""),
            (ids[2], "payment", 2500, "", "", "wait", ""),
            (ids[2], "payment", 2500, "handvi", palm["rrn"], "success", ""),
        ])
        # Each line names the terminal that took it: address and port, its ID, its key.
        terminal = f"127.0.0.1:{self.sim.port}#OSP00001#{self.sim.public_key_sha256[:16]}"
        self.assertTrue(all(line[8] == terminal for line in self.journal()), self.journal())
        log = self.host.log_text()
        self.assertIn("  === ОПЛАТА 1500 тг, чек 17\r\n", log)
        self.assertIn(f"  Оплата успешна: card, id {paid['rrn']}\r\n", log)

    def test_eight_parameter_scheme(self):
        # The merchant number in 1, the amount and the card number in 2 and 3, the other texts one
        # place later; with the default marker in the eighth, the seven-parameter places.
        eight = ["PayByPaymentCard", "s:1", "i:0", "d:1500", "s:", "s:17", "s:", "s:", "s:"]
        marked = card("PayByPaymentCard", 700) + ["i:-7777"]
        out = self.host.run(self.settings() + [eight, marked])[-2:]
        operations = self.sim.operations()
        self.assertIs(ret(out[0]), True)
        self.assertEqual(out[0]["params"][2], {"vt": 5, "v": 1500})
        self.assertRegex(param(out[0], 3), r"^\d{6}\*{6}\d{4}$")
        self.assertEqual((param(out[0], 4), param(out[0], 5)), ("17", operations[0]["transactionId"]))
        self.assertRegex(param(out[0], 6), r"^[A-Z0-9]{6}$")
        self.assertIn("\nСумма: 1500 тг\nОДОБРЕНО\n", param(out[0], 7))
        marked_out = outcome(out[1])
        self.assertIs(marked_out["ok"], True)
        self.assertEqual(marked_out["rrn"], operations[1]["transactionId"])
        self.assertIn("\nСумма: 700 тг\nОДОБРЕНО\n", marked_out["slip"])
        self.assertEqual(out[1]["params"][7], {"vt": 3, "v": -7777})  # not written
        self.assertEqual(self.sent("/v2/payment"), ["/v2/payment?amount=1500&owncheque=false",
                                                    "/v2/payment?amount=700&owncheque=false"])
        log = self.host.log_text()
        self.assertIn("  Вызов операции с картой, схема 8 параметров: сумма 1500, НомерКарты «», НомерЧека «17», "
                      "КодRRN «», КодАвторизации «»\r\n", log)
        self.assertIn("  Вызов операции с картой, схема 7 параметров: сумма 700, ", log)

    def test_declined_payment_and_refused_amounts(self):
        self.sim.next_operation(outcome="fail")
        results = self.run_card(card("PayByPaymentCard", 1500, rrn="host rrn", auth="host code"),
                                card("PayByPaymentCard", 0), card("PayByPaymentCard", -10),
                                card("PayByPaymentCard", 1500.5))
        declined, error = results[0]
        self.assertEqual((declined["ok"], declined["rrn"], declined["auth"], declined["slip"]),
                         (False, "host rrn", "host code", ""))
        self.assertEqual(error, (1, DECLINED))
        self.assertEqual([r[1] for r in results[1:]], [
            (1, NOT_POSITIVE), (1, NOT_POSITIVE),
            (1, "Orvela Smart POS принимает только целые суммы в тенге (без тиынов). Сумма 1500.50 содержит "
                "тиыны — настройте округление суммы чека до 1 тенге.")])
        # Only the declined payment reached the terminal.
        self.assertEqual(self.sent("/v2/payment"), ["/v2/payment?amount=1500&owncheque=false"])
        self.assertEqual([s[5] for s in self.statuses()], ["wait", "fail"])

    def test_terminal_that_forgets_the_operation(self):
        self.sim.freeze_clock()
        self.sim.next_operation(outcome="never")

        def forget_once_started():
            deadline = time.monotonic() + 60
            while not self.sent("/v2/payment") and time.monotonic() < deadline:
                time.sleep(0.05)
            self.sim.advance(25 * 3600 * 1000)  # past the 24 hours the terminal keeps operations

        thread = threading.Thread(target=forget_once_started)
        thread.start()
        paid, (code, text) = self.pay()
        thread.join()
        process_id = self.statuses()[0][0]
        self.assertFalse(paid["ok"])
        self.assertEqual(code, 3)
        self.assertTrue(text.startswith(UNKNOWN.format(process_id) + "\nТерминал Orvela вернул ошибку (HTTP 400, "
                                                                     "код 101): "), text)
        self.assertTrue(text.endswith("\n" + NOT_FOUND_HINT), text)
        self.assertEqual([s[5] for s in self.statuses()], ["wait", "unknown"])

    def test_nothing_starts_without_a_journal(self):
        os.makedirs(os.path.join(self.host.data_dir, "journal.tsv"))
        paid, (code, text) = self.pay()
        self.assertFalse(paid["ok"])
        self.assertEqual(code, 1)
        self.assertTrue(text.startswith("Журнал операций драйвера недоступен для записи: "), text)
        self.assertIn(".\nОперация не начата: без журнала драйвер не сможет найти её результат", text)
        self.assertEqual(self.sent("/v2/payment"), [])


    def test_a_port_beyond_65535_is_refused_and_reaches_nothing(self):
        # Cut to 16 bits, as it once was, this port is the simulator's own.
        wrapped = self.sim.port + 65536
        before = len(self.sim.requests())
        text = (f"Порт терминала Orvela указан неверно: {wrapped}. Допустимы значения от 1 до 65535 — "
                "исправьте порт в параметрах оборудования.")
        out = self.host.run([["SetParameter", "s:Address", "s:127.0.0.1"],
                             ["SetParameter", "s:Port", f"i:{wrapped}"],
                             ["SetParameter", "s:ShowStatusWindow", "b:false"],
                             ["Open", "e"], ["GetLastError", "e"],
                             card("PayByPaymentCard", 1500), ["GetLastError", "e"],
                             ["DeviceTest", "e", "e"], ["GetLastError", "e"]])
        self.assertEqual([(ret(out[i]), ret(out[i + 1]), param(out[i + 1], 0)) for i in (3, 5, 7)],
                         [(False, 1, text)] * 3)
        self.assertEqual(len(self.sim.requests()), before, "nothing reached the terminal")
        self.assertEqual(self.journal(), [])


class UnfinishedTest(PaymentsTestCase):
    def test_payment_completed_after_the_driver_gave_up_is_found_first(self):
        # The driver stopped following a payment (the cashier pressed the stop button; the
        # stop itself is driven in test_payments_windows.py): its journal ends in "aborted".
        process_id = abandoned_payment(self.sim, self.host.data_dir)
        self.sim.settle(process_id, "success")  # the customer paid after all
        paid_later = self.sim.operations()[0]["transactionId"]

        # The check before the new payment finds the lost one: the new one does not start, so
        # that the customer is not charged twice, and the cashier is told why.
        payments = len(self.sent("/v2/payment"))
        refused, (code, text) = self.pay()
        self.assertFalse(refused["ok"])
        warning = ("ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n"
                   f"• Оплата 700 тг, processId {process_id}, карта, id {paid_later}, ")
        self.assertEqual(code, 1)
        self.assertTrue(text.startswith(warning), text)
        self.assertIn(warning, self.host.log_text())
        targets = [r["target"] for r in self.sim.requests() if r["path"] != "/v2/revoke"]
        self.assertEqual(targets[-1], f"/v2/status?processId={process_id}")
        self.assertEqual(len(self.sent("/v2/payment")), payments)
        orphan = [s for s in self.statuses() if s[0] == process_id][-1]
        self.assertEqual(orphan, (process_id, "payment", 700, "card", paid_later, "orphan", ""))
        # Settled with the customer: the next attempt goes through.
        paid, error = self.pay()
        self.assertTrue(paid["ok"], error)
        # The cashier's own check asks the terminal about nothing; without a window to show it
        # in, its report comes back as the error text.
        before = len(self.sim.requests())
        out = self.host.run(self.settings() + [["DoAdditionalAction", "s:CheckPending"], ["GetLastError", "e"]])
        self.assertEqual((ret(out[-2]), ret(out[-1]), param(out[-1], 0)),
                         NOTHING_PENDING)
        self.assertEqual(self.sim.requests()[before:], [])


class RefundTest(PaymentsTestCase):
    def paid_by_card(self, amount=1000):
        self.sim.next_operation(method="card")
        paid, error = self.pay(amount)
        self.assertTrue(paid["ok"], error)
        return paid

    def test_refund_by_rrn_and_by_another_identifier(self):
        paid = self.paid_by_card()
        self.sim.next_operation(method="qr")
        qr, _ = self.pay(2000)
        results = self.run_card(
            card("ReturnPaymentByPaymentCard", 400, rrn=" " + paid["rrn"] + " ", card_number=paid["card"]),
            card("ReturnPaymentByPaymentCard", 2000, auth=qr["rrn"]))
        (by_rrn, error), (by_auth, error2) = results
        self.assertEqual(error, (0, ""))
        refund_of_card = self.sim.operations()[2]
        self.assertEqual((by_rrn["ok"], by_rrn["rrn"], by_rrn["card"]), (True, refund_of_card["transactionId"], paid["card"]))
        self.assertRegex(by_rrn["auth"], r"^[A-Z0-9]{6}$")
        self.assertIn("ВОЗВРАТ (карта)\n", by_rrn["slip"])
        self.assertTrue(by_auth["ok"], error2)
        self.assertEqual(by_auth["card"], "Orvela QR")
        self.assertEqual(self.sent("/v2/refund"), [
            f"/v2/refund?method=card&amount=400&transactionId={paid['rrn']}&owncheque=false",
            f"/v2/refund?method=qr&amount=2000&transactionId={qr['rrn']}&owncheque=false"])
        log = self.host.log_text()
        self.assertIn(f"  RRN пуст, оплата найдена по полю: {qr['rrn']}\r\n", log)
        self.assertIn(f"  === ВОЗВРАТ 400 тг, исходная операция {paid['rrn']} (card)\r\n", log)
        refunds = [s for s in self.statuses() if s[1] == "refund"]
        self.assertEqual([(s[2], s[5], s[6]) for s in refunds],
                         [(400, "wait", paid["rrn"]), (400, "success", paid["rrn"]),
                          (2000, "wait", qr["rrn"]), (2000, "success", qr["rrn"])])

    def test_refund_without_identifiers_and_over_the_remainder(self):
        paid = self.paid_by_card(1000)
        results = self.run_card(
            # The amounts differ and no question can be asked with the window off.
            card("ReturnPaymentByPaymentCard", 300),
            card("ReturnPaymentByPaymentCard", 400, rrn=paid["rrn"]),
            card("ReturnPaymentByPaymentCard", 700, rrn=paid["rrn"]),
            # Exactly what remains: taken without a question.
            card("ReturnPaymentByPaymentCard", 600))
        self.assertEqual(results[0][1], (1, "Возврат отменён: не выбрана исходная оплата Orvela.\nСделайте чек "
                                            "возврата на основании чека продажи или выполните возврат на самом "
                                            "терминале."))
        self.assertTrue(results[1][0]["ok"], results[1][1])
        self.assertEqual(results[2][1], (1, f"По оплате Orvela {paid['rrn']} уже возвращено 400 из 1000 тг. "
                                            "Доступно к возврату: 600 тг."))
        self.assertTrue(results[3][0]["ok"], results[3][1])
        self.assertEqual(self.sent("/v2/refund"), [
            f"/v2/refund?method=card&amount=400&transactionId={paid['rrn']}&owncheque=false",
            f"/v2/refund?method=card&amount=600&transactionId={paid['rrn']}&owncheque=false"])
        self.assertIn(f"  RRN пуст, кассир подтвердил возврат по оплате {paid['rrn']}\r\n", self.host.log_text())

    def test_refund_the_balance_cannot_cover(self):
        paid = self.paid_by_card(1000)
        self.sim.configure(balance=100)
        refund, (code, text) = self.run_card(card("ReturnPaymentByPaymentCard", 400, rrn=paid["rrn"]))[0]
        self.assertEqual((refund["ok"], refund["slip"], code), (False, "", 1))
        # The terminal names the reason itself; without it the refund's default reason is told.
        self.assertEqual(text, "Возврат по Orvela не выполнен.\nНедостаточно средств на балансе Orvela Pay "
                               "для возврата")
        self.assertEqual([s[5] for s in self.statuses() if s[1] == "refund"], ["wait", "fail"])

    def test_cancellation_and_emergency_reversal(self):
        first = self.paid_by_card(500)
        paid = self.paid_by_card(1000)
        results = self.run_card(card("CancelPaymentByPaymentCard", 500, rrn=first["rrn"]),
                                card("ReturnPaymentByPaymentCard", 400, rrn=paid["rrn"]))
        self.assertTrue(all(r[0]["ok"] for r in results), results)
        out = self.host.run(self.settings() + [["EmergencyReversal", "s:1"], ["GetLastError", "e"],
                                               ["EmergencyReversal", "s:1"], ["GetLastError", "e"]])
        self.assertEqual((ret(out[-4]), ret(out[-3])), (True, 0))
        reversed_id = next(s[0] for s in self.statuses() if s[1] == "payment" and s[4] == paid["rrn"])
        self.assertEqual((ret(out[-2]), ret(out[-1]), param(out[-1], 0)),
                         (False, 1, "Аварийная отмена: не найдена последняя успешная оплата Orvela для отмены.\n"
                                    f"Последняя оплата Orvela 1000 тг (processId {reversed_id}) уже отменена."))
        self.assertEqual(self.sent("/v2/refund")[-1],
                         f"/v2/refund?method=card&amount=600&transactionId={paid['rrn']}&owncheque=false")
        self.assertEqual(len(self.sent("/v2/refund")), 3)
        log = self.host.log_text()
        self.assertIn(f"  === ОТМЕНА (возврат) 500 тг, исходная операция {first['rrn']} (card)\r\n", log)
        self.assertIn(f"  === АВАРИЙНАЯ ОТМЕНА оплаты 1000 тг (к возврату 600), id {paid['rrn']}\r\n", log)
        self.assertEqual(self.journal()[-1][2:8], ["payment", "1000", "card", paid["rrn"], "reversed", ""])
        self.assertEqual(self.sim.operations()[1]["refunded"], 1000)


if __name__ == "__main__":
    unittest.main()
