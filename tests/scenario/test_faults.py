"""Payments and refunds through a flaky network and a misbehaving terminal: lost, late, spoiled
and cut-short replies when an operation starts and while it is followed, a terminal that
restarts and forgets its operations, tokens that run out mid-operation, a second operation
while one is unfinished, and the check of unfinished operations under the same faults.

In every case the host hears "success" only when the terminal said so, gets code 3 whenever the
money's fate is unknown, the journal keeps each followed operation's "wait" line and exactly one
outcome, and the next operation's check settles what the terminal can still tell. Runs natively
and with the Windows build under Wine; the wait window is off."""
import os
import socket
import threading
import time
import unittest

from harness import ret, param
from test_payments import PaymentsTestCase, NOTHING_PENDING, UNKNOWN, NOT_FOUND_HINT, card, outcome

LOST_START = ("РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН ({} тг): терминал мог начать операцию, но драйвер не может "
              "следить за ней.\nНЕ ПРОВОДИТЕ ОПЕРАЦИЮ ПОВТОРНО! Проверьте экран терминала и вкладку "
              "«История».\nЕсли операция прошла — выполните возврат на терминале или учтите её вручную.\n")
NO_CONNECTION = "Нет связи с терминалом Orvela (127.0.0.1:"
# The check before the next operation lists a start the driver never got a readable reply to.
UNANSWERED = ("ВНИМАНИЕ! Терминал Orvela мог провести операции, на запуск которых касса не получила "
              "ответа:\n• {} тг, ")
MALFORMED = "Некорректный ответ терминала Orvela (HTTP 200): "
INTERNAL = ("Терминал Orvela вернул ошибку (HTTP 500, код 500): Internal server error\n"
            "Внутренняя ошибка терминала — обратитесь в поддержку Orvela (")
BUSY = ("Терминал Orvela вернул ошибку (HTTP 400, код 107): Previous operation is not finished\n"
        "На терминале не завершена предыдущая операция. Дождитесь её окончания или отмените на экране "
        "терминала.")
BLOCKED = ("Терминал Orvela вернул ошибку (HTTP 400, код 106): Blocked\nОплаты через интеграцию "
           "заблокированы. Если на терминале подключена Orvela Касса — интеграция с 1С с ней не работает.")
CUT_SHORT = '{"statusCode":0,"errorText":"","data":{"processId":"'
FORGOTTEN = "Терминал Orvela вернул ошибку (HTTP 400, код 101): Operation not found\n" + NOT_FOUND_HINT

KINDS = ("payment", "refund")

# Faults of the reply that starts an operation: (name, fault, whether the operation starts on
# the terminal all the same, code, start of the reason the cashier is given). The request may
# have reached the terminal in all but the refusal, so only the refusal is a plain failure.
START_FAULTS = [
    ("connection dropped, nothing started", dict(kind="drop"), False, 3, NO_CONNECTION),
    ("connection dropped after the start", dict(kind="drop", process=True), True, 3, NO_CONNECTION),
    ("HTTP 500", dict(kind="http500"), False, 3, INTERNAL),
    ("HTTP 500 after the start", dict(kind="http500", process=True), True, 3, INTERNAL),
    ("empty body after the start", dict(kind="empty", process=True), True, 3, MALFORMED),
    ("not JSON", dict(kind="not-json"), False, 3, MALFORMED + "<html>"),
    ("JSON array after the start", dict(kind="array", process=True), True, 3, MALFORMED + "["),
    ("cut short after the start", dict(kind="raw", status=200, body=CUT_SHORT, process=True), True, 3,
     MALFORMED + CUT_SHORT),
    ("started without processId", dict(kind="raw", status=200, body='{"statusCode":0,"data":{}}', process=True),
     True, 3, "Терминал Orvela не вернул идентификатор операции (processId)."),
    ("refused", dict(kind="raw", status=400, body='{"statusCode":106,"errorText":"Blocked","data":{}}'), False, 1,
     BLOCKED),
]

# Faults of status replies while an operation is followed; each costs one poll, a second apart.
POLL_FAULTS = [
    dict(kind="http500"),
    dict(kind="empty"),
    dict(kind="not-json"),
    dict(kind="array"),
    dict(kind="raw", status=200, body='{"statusCode":0,"data":{"processId":"x","status":"succ'),
    dict(kind="raw", status=200, body='{"statusCode":0,"data":{"status":"success","chequeInfo":{"method":"ca'),
    dict(kind="drop"),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FaultsTestCase(PaymentsTestCase):
    def setUp(self):
        super().setUp()
        self.rrn = None

    def paid_by_card(self, amount=10000):
        self.sim.next_operation(method="card")
        paid, error = self.pay(amount)
        self.assertTrue(paid["ok"], error)
        self.rrn = paid["rrn"]
        return paid

    def operation(self, kind, amount):
        """The card line of a payment, or of a refund of the payment made by paid_by_card."""
        if kind == "payment":
            return card("PayByPaymentCard", amount)
        return card("ReturnPaymentByPaymentCard", amount, rrn=self.rrn)

    def prepare(self, kind):
        """Nothing for a payment; a payment to refund for a refund. The request log starts anew."""
        if kind == "refund":
            self.paid_by_card()
        self.sim.clear_requests()

    def each_kind(self, check):
        # One terminal and journal for both: the payments' checks come first, and a refund's
        # checks look at refunds only.
        for kind in KINDS:
            with self.subTest(kind=kind):
                self.prepare(kind)
                check(kind)

    def followed(self, kind):
        """The journal lines of the operations of this kind: (processId, amount, status)."""
        return [(s[0], s[2], s[5]) for s in self.statuses() if s[1] == kind]

    def when(self, ready, action, timeout=30):
        """Runs action() on a thread as soon as ready(requests) holds; joined in the cleanup."""
        def watch():
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if ready(self.sim.requests()):
                    action()
                    return
                time.sleep(0.05)
        thread = threading.Thread(target=watch)
        thread.start()
        self.addCleanup(thread.join)
        return thread

    def token(self):
        for token in reversed(self.sim.issued_tokens()):
            if self.sim.authorised("/v2/deviceinfo", token=token).status == 200:
                return token
        self.fail("no working access token")


def seen(path):
    """A ready() for when: a request to path has arrived."""
    return lambda requests: any(r["path"] == path for r in requests)


class StartFaultTest(FaultsTestCase):
    def test_lost_late_spoiled_and_refused_starts(self):
        self.each_kind(self.starts)

    def starts(self, kind):
        path = "/v2/" + kind
        for _, fault, _, _, _ in START_FAULTS:
            self.sim.fault(path=path, **fault)
        amounts = [11 + i for i in range(len(START_FAULTS))]
        before = len(self.sim.operations())
        # A start that may have been taken holds the next operation back once, the cashier told
        # of it; the one after goes on.
        lines = []
        for (_, _, _, code, _), a in zip(START_FAULTS, amounts):
            lines += [self.operation(kind, a)] + ([self.operation(kind, 99)] if code == 3 else [])
        results = iter(self.run_card(*lines, self.operation(kind, 10)))

        for (name, _, _, code, reason), amount in zip(START_FAULTS, amounts):
            result, (got_code, text) = next(results)
            held = next(results) if code == 3 else None
            with self.subTest(case=name):
                self.assertFalse(result["ok"])
                self.assertEqual(result["slip"], "")
                self.assertEqual(got_code, code, text)
                label = "Оплата" if kind == "payment" else "Возврат"
                expected = (LOST_START.format(f"{label} {amount}") if code == 3 else "") + reason
                self.assertTrue(text.startswith(expected), text)
                if held:
                    held, (held_code, report) = held
                    self.assertFalse(held["ok"])
                    self.assertEqual(held_code, 1)
                    self.assertTrue(report.startswith(UNANSWERED.format(f"{label} {amount}")), report)
        results = list(results)
        # The terminal ran exactly the operations whose reply alone was lost; the last one
        # went through as usual, its check asking about nothing.
        operations = self.sim.operations()[before:]
        self.assertEqual([op["amount"] for op in operations],
                         [a for (_, _, started, _, _), a in zip(START_FAULTS, amounts) if started] + [10])
        final = results[-1]
        self.assertTrue(final[0]["ok"], final[1])
        last = operations[-1]["processId"]
        self.assertEqual(self.followed(kind), [(last, 10, "wait"), (last, 10, "success")])
        self.assertEqual({r["target"] for r in self.sim.requests() if r["path"] == "/v2/status"},
                         {f"/v2/status?processId={last}"})

    def test_terminal_out_of_reach(self):
        port = free_port()
        script = [["SetParameter", "s:Address", "s:127.0.0.1"], ["SetParameter", "s:Port", f"i:{port}"],
                  ["SetParameter", "s:ShowStatusWindow", "b:false"], ["Open", "e"],
                  card("PayByPaymentCard", 1500), ["GetLastError", "e"]]
        out = self.host.run(script)
        self.assertFalse(outcome(out[-2])["ok"])
        # Nothing reached the terminal: a plain failure, not an unknown outcome.
        self.assertEqual((ret(out[-1]), param(out[-1], 0)),
                         (1, NO_CONNECTION + f"{port}): не удалось подключиться (терминал выключен, другой "
                                                          "IP или другая сеть)"))
        self.assertEqual(self.journal(), [])

    def test_second_operation_while_one_is_unfinished(self):
        self.each_kind(self.busy)

    def busy(self, kind):
        self.sim.next_operation(outcome="never")
        self.sim.fault("drop", path="/v2/" + kind, process=True)
        # The next operation is held back once, the cashier told of the start that may have been
        # taken; then the terminal itself refuses a second operation while the first waits.
        (lost, lost_error), (held, (_, report)), (second, (code, text)) = self.run_card(
            self.operation(kind, 20), self.operation(kind, 30), self.operation(kind, 30))
        self.assertFalse(held["ok"])
        self.assertEqual(lost_error[0], 3)
        label = "Оплата" if kind == "payment" else "Возврат"
        self.assertTrue(report.startswith(UNANSWERED.format(f"{label} 20")), report)
        self.assertFalse(second["ok"])
        self.assertEqual((code, text), (1, BUSY))
        self.assertEqual(self.followed(kind), [])
        waiting = self.sim.operations()[-1]
        self.assertEqual((waiting["amount"], waiting["status"]), (20, "wait"))
        # The customer gives up on the terminal; the next operation goes through.
        self.sim.settle(waiting["processId"], "cancel")
        (third, error), = self.run_card(self.operation(kind, 40))
        self.assertTrue(third["ok"], error)
        self.assertEqual([f[1:] for f in self.followed(kind)], [(40, "wait"), (40, "success")])
        self.assertEqual([r["path"] for r in self.sim.requests() if r["path"] == "/v2/status"], ["/v2/status"])


class PollingFaultTest(FaultsTestCase):
    def test_spoiled_status_replies_are_asked_again(self):
        self.each_kind(self.spoiled_polls)

    def spoiled_polls(self, kind):
        # The polling is the same for both kinds: each takes every other fault.
        faults = POLL_FAULTS[KINDS.index(kind)::2]
        for fault in faults:
            self.sim.fault(path="/v2/status", **fault)
        # A payment that goes through, a refund the terminal declines: either way only the
        # terminal's own answer counts.
        self.sim.next_operation(outcome="success" if kind == "payment" else "fail")
        (result, (code, text)), = self.run_card(self.operation(kind, 700))
        polls = [r for r in self.sim.requests() if r["path"] == "/v2/status"]
        self.assertEqual([r["fault"] is not None for r in polls], [True] * len(faults) + [False])
        process_id = self.sim.operations()[-1]["processId"]
        if kind == "payment":
            self.assertTrue(result["ok"], text)
            self.assertEqual((result["rrn"], code), (self.sim.operations()[-1]["transactionId"], 0))
            self.assertEqual(self.followed(kind), [(process_id, 700, "wait"), (process_id, 700, "success")])
        else:
            self.assertFalse(result["ok"])
            self.assertEqual(code, 1)
            self.assertTrue(text.startswith("Возврат по Orvela не выполнен.\n"), text)
            self.assertEqual(self.followed(kind), [(process_id, 700, "wait"), (process_id, 700, "fail")])

    def test_terminal_restarts_and_forgets_the_operation(self):
        self.each_kind(self.forgotten)

    def forgotten(self, kind):
        self.sim.next_operation(outcome="never")
        started = {}

        def forget():
            started["id"] = self.sim.operations()[-1]["processId"]
            self.sim.forget(started["id"])

        self.when(seen("/v2/status"), forget)
        (result, (code, text)), = self.run_card(self.operation(kind, 800))
        process_id = started["id"]
        self.assertFalse(result["ok"])
        self.assertEqual(code, 3)
        label = "Оплата" if kind == "payment" else "Возврат"
        self.assertEqual(text, UNKNOWN.replace("Оплата 1500", f"{label} 800").format(process_id) + "\n" + FORGOTTEN)
        self.assertEqual(self.followed(kind), [(process_id, 800, "wait"), (process_id, 800, "unknown")])

        # The next operation's check learns the terminal no longer knows it: it may have taken
        # money before it was forgotten, so the cashier is told once, and the payment waits.
        before = len(self.sim.requests())
        (refused, (code, text)), (paid, error) = self.run_card(card("PayByPaymentCard", 900),
                                                               card("PayByPaymentCard", 900))
        self.assertFalse(refused["ok"])
        self.assertEqual(code, 1)
        self.assertTrue(text.startswith(
            "ВНИМАНИЕ! Терминал Orvela не нашёл операции, результат которых касса не получила (они "
            f"могли пройти):\n• {label} 800 тг, processId {process_id}, "), text)
        self.assertTrue(paid["ok"], error)
        self.assertEqual([s[5] for s in self.statuses() if s[0] == process_id], ["wait", "unknown", "lost"])
        targets = [r["target"] for r in self.sim.requests()[before:]]
        self.assertEqual(targets[0], f"/v2/status?processId={process_id}")
        self.assertEqual(targets.count(f"/v2/status?processId={process_id}"), 1)
        self.assertEqual(targets.count("/v2/payment?amount=900&owncheque=false"), 1)
        self.assertEqual([s[5] for s in self.statuses() if s[0] != process_id][-2:], ["wait", "success"])

    def test_tokens_run_out_mid_operation(self):
        self.each_kind(self.expired_tokens)

    def expired_tokens(self, kind):
        self.sim.next_operation(outcome="never")
        self.when(seen("/v2/status"), self.sim.expire_tokens)
        self.when(seen("/v2/revoke"), lambda: self.sim.settle(outcome="success"))
        (result, (code, text)), = self.run_card(self.operation(kind, 600))
        self.assertTrue(result["ok"], text)
        self.assertEqual(code, 0)
        process_id = self.sim.operations()[-1]["processId"]
        self.assertEqual(self.followed(kind), [(process_id, 600, "wait"), (process_id, 600, "success")])
        # The poll that met the expired token was repeated with the fresh one.
        polls = [(r["path"], r["auth"]) for r in self.sim.requests() if r["path"] in ("/v2/status", "/v2/revoke")]
        expired = polls.index(("/v2/status", "expired"))
        self.assertEqual(polls[expired + 1:expired + 3], [("/v2/revoke", None), ("/v2/status", "ok")])


class LateReplyTest(FaultsTestCase):
    def test_start_reply_after_the_request_time_out(self):
        # The driver waits 15 s for a reply; this one comes a second later. (A late status
        # reply is a failed poll like a dropped one; the check's own 4 s time-out is below.)
        self.sim.fault("delay", path="/v2/payment", delay_ms=16000)
        (late_start, (code, text)), (held, (held_code, told)), (paid, error) = self.run_card(
            card("PayByPaymentCard", 1500), card("PayByPaymentCard", 1000), card("PayByPaymentCard", 1000))
        # The payment started on the terminal, but its processId never arrived.
        self.assertFalse(late_start["ok"])
        self.assertEqual(code, 3)
        self.assertEqual(text, LOST_START.format("Оплата 1500") + NO_CONNECTION
                         + f"{self.sim.port}): превышено время ожидания ответа")
        # The next payment is held back once, the cashier told of the start again.
        self.assertFalse(held["ok"])
        self.assertEqual(held_code, 1)
        self.assertTrue(told.startswith(UNANSWERED.format("Оплата 1500")), told)
        self.assertTrue(paid["ok"], error)
        self.assertEqual([op["amount"] for op in self.sim.operations()], [1500, 1000])
        self.assertEqual([s[2] for s in self.statuses()], [1000, 1000])


class UnfinishedCheckFaultTest(FaultsTestCase):
    def test_check_under_faults_settles_later(self):
        # A card payment the driver stopped following (the customer paid after all), and a
        # refund of it that the terminal reports as "unknown" until actualized.
        token = self.token()
        self.sim.next_operation(outcome="never")
        payment_id = self.sim.authorised("/v2/payment", [("amount", 700), ("owncheque", "false")],
                                         token=token).data["processId"]
        self.sim.settle(payment_id, "success")
        rrn = self.sim.operations()[0]["transactionId"]
        self.sim.next_operation(outcome="unknown", settle="success")
        refund_id = self.sim.authorised("/v2/refund", [("method", "card"), ("amount", 300), ("transactionId", rrn),
                                                       ("owncheque", "false")], token=token).data["processId"]
        now = int(time.time()) - 30
        with open(os.path.join(self.host.data_dir, "journal.tsv"), "a", encoding="utf-8", newline="") as f:
            f.write(f"{now}\t{payment_id}\tpayment\t700\t\t\twait\t\t127.0.0.1\n")
            f.write(f"{now}\t{payment_id}\tpayment\t700\t\t\taborted\t\t127.0.0.1\n")
            f.write(f"{now}\t{refund_id}\trefund\t300\tcard\t\twait\t{rrn}\t127.0.0.1\n")
            f.write(f"{now}\t{refund_id}\trefund\t300\tcard\t\tunknown\t{rrn}\t127.0.0.1\n")

        def outcome_of(process_id):
            return [s[5] for s in self.statuses() if s[0] == process_id][-1]

        # 1. The refund's status is spoiled, the payment's comes after the check's 4 s time-out:
        #    the check gives up at once and nothing is settled, but both may have moved money:
        #    the new payment waits once while the cashier is told of them.
        self.sim.fault("http500", path="/v2/status")
        self.sim.fault("delay", path="/v2/status", delay_ms=5000)
        refused, (code, text) = self.pay(100)
        self.assertFalse(refused["ok"])
        self.assertEqual(code, 1)
        self.assertTrue(text.startswith(
            "ВНИМАНИЕ! Терминал Orvela не сообщил результат операций, которые могли пройти:\n"
            f"• Оплата 700 тг, processId {payment_id}, "), text)
        self.assertIn(f"\n• Возврат 300 тг, processId {refund_id}, ", text)
        self.assertEqual((outcome_of(payment_id), outcome_of(refund_id)), ("noted", "noted"))
        log = self.host.log_text()
        self.assertIn("  Проверка незавершённых: нет связи с терминалом\r\n", log)
        self.assertNotIn("Результат пока неизвестен", log)

        # 2. The actualize reply is spoiled: the payment is found, the refund stays open. The
        #    money that went through holds the new payment back, with the whole report.
        self.sim.fault("http500", path="/v2/actualize")
        refused, (code, text) = self.pay(200)
        self.assertFalse(refused["ok"])
        self.assertEqual((outcome_of(payment_id), outcome_of(refund_id)), ("orphan", "noted"))
        report = (f"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n"
                  f"• Оплата 700 тг, processId {payment_id}, карта, id {rrn}, ")
        self.assertEqual(code, 1)
        self.assertTrue(text.startswith(report), text)
        self.assertIn(f"\nРезультат пока неизвестен:\n• Возврат 300 тг, processId {refund_id} — статус: unknown\n",
                      text)
        self.assertIn(report, self.host.log_text())

        # 3. Without faults the refund is settled by actualize and found as well: once more
        #    the payment waits, and then goes through.
        refused, (code, text) = self.pay(300)
        self.assertFalse(refused["ok"])
        self.assertEqual(outcome_of(refund_id), "orphan")
        self.assertEqual(self.sim.operations()[1]["status"], "success")
        self.assertIn(f"• Возврат 300 тг, processId {refund_id}, карта, ", text)
        paid, error = self.pay(300)
        self.assertTrue(paid["ok"], error)
        before = len(self.sim.requests())
        out = self.host.run(self.settings() + [["DoAdditionalAction", "s:CheckPending"], ["GetLastError", "e"]])
        self.assertEqual((ret(out[-2]), ret(out[-1]), param(out[-1], 0)),
                         NOTHING_PENDING)
        self.assertEqual(self.sim.requests()[before:], [])


if __name__ == "__main__":
    unittest.main()
