"""orvela-host's verbs as an integrator uses them against the simulator: what each prints, and
the exit status that follows the driver's answer (0 done, 1 refused or failed, 3 outcome
unknown, 2 bad usage)."""
import json
import unittest

from harness import Host, run_program
from simulator import start_simulator

NOT_FOUND = json.dumps({"statusCode": 101, "errorText": "Операция не найдена"}, ensure_ascii=False)


class HostVerbsTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        self.sim = start_simulator(self, duration_ms=0)
        self.where = ["--address", self.sim.address, "--port", str(self.sim.port), "--no-window"]

    def verb(self, *args, where=True):
        status, out, err = run_program(self.host.command(*(self.where if where else []), *args), self.host.env)
        return status, out.decode(), err.decode()

    def test_bad_usage_is_status_2_with_the_reason(self):
        cases = [
            (("pay",), "pay needs one amount, e.g. 1500"),
            (("test", "extra"), "test takes no arguments"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                status, _, err = self.verb(*args)
                self.assertEqual(status, 2)
                self.assertIn(reason, err)
        # Values that would quietly fall back to a default, and options without their value.
        address = ["--address", self.sim.address]
        for port in ("abc", "0", "-1", "8080x", "65536", ""):
            with self.subTest(port=port):
                status, out, err = self.verb(*address, "--port", port, "test", where=False)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(f"--port {port}: give a port number from 1 to 65535", err)
        for option in ("--rrn", "--port", "--address", "--cashbox", "--auth-code", "--lib"):
            with self.subTest(option=option):
                status, _, err = self.verb("refund", "600", option)
                self.assertEqual((status, err), (2, f"orvela-host: {option} needs a value\n"))
        for amount in ("-5", "abc", "1e3", "15.5.5"):
            with self.subTest(amount=amount):
                status, _, err = self.verb("pay", amount)
                self.assertEqual(status, 2)
                self.assertIn(f"pay {amount}: not an amount; give tenge in digits", err)
        # A mistyped verb: one line and the verbs, not the whole usage.
        status, _, err = self.verb("pya", "1500")
        self.assertEqual(status, 2)
        self.assertEqual(err.splitlines()[:2], [
            "orvela-host: unknown command pya",
            "commands: script, describe, footprint, doctor, report, register, test, pay, refund, cancel, reverse, pending, "
            "params, settlement, log-dir"])
        self.assertLess(len(err.splitlines()), 4, err)
        status, _, err = self.verb("pay", "1500", where=False)
        self.assertEqual((status, "pay needs --address of the terminal" in err), (2, True))
        status, out, _ = self.verb("--help", where=False)
        self.assertEqual(status, 0)
        for verb in ("register", "pay AMOUNT", "refund AMOUNT", "cancel AMOUNT", "reverse", "pending",
                     "params", "settlement", "log-dir"):
            self.assertIn(verb, out)

    def test_each_answer_sets_the_exit_status(self):
        status, out, _ = self.verb("pay", "1500")
        self.assertEqual(status, 1)
        self.assertIn("ОШИБКА (код 1):\nКасса не зарегистрирована на терминале Orvela.", out)

        self.assertEqual(self.verb("register")[0], 0)
        status, out, _ = self.verb("params")
        self.assertEqual(status, 0)
        self.assertIn('<TerminalParameters TerminalID="OSP00001"', out)
        self.assertEqual(self.verb("settlement")[0], 0)
        status, out, _ = self.verb("log-dir", where=False)
        self.assertEqual((status, out.strip().replace("\\", "/").endswith("OrvelaPOS1C/logs")), (0, True), out)

        self.sim.next_operation(outcome="fail")
        status, out, _ = self.verb("pay", "1500")
        self.assertEqual(status, 1)
        self.assertIn("ОШИБКА (код 1):\nОплата по Orvela не выполнена.", out)

        status, out, err = self.verb("pay", "1500")
        self.assertEqual(status, 0, out)
        # While the customer pays, a console user sees that the host waits, and for how long.
        self.assertEqual(err, "Ожидание клиента на терминале (до 300 с)...\n")
        rrn = self.sim.operations()[-1]["transactionId"]
        self.assertIn("RRN: " + rrn, out)
        status, out, _ = self.verb("--rrn", rrn, "cancel", "1500")
        self.assertEqual(status, 0, out)

        # The terminal forgets the operation while it is followed: nobody knows if it was paid.
        self.sim.next_operation(duration_ms=60000)
        self.sim.fault("raw", path="/v2/status", status=400, body=NOT_FOUND)
        status, out, _ = self.verb("pay", "700")
        self.assertEqual(status, 3, out)
        self.assertIn("ОШИБКА (код 3):\nРЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 700 тг", out)

    def test_pending_prints_its_report_on_every_build(self):
        # The report comes on standard output as it stands, never in a box nor as an error;
        # exit 1 when the cashier has something to do.
        self.assertEqual(self.verb("register")[0], 0)
        self.assertEqual(self.verb("pending"), (0, "Незавершённых операций Orvela нет.\n", ""))
        self.sim.next_operation(duration_ms=60000)
        self.sim.fault("raw", path="/v2/status", status=400, body=NOT_FOUND)
        self.assertEqual(self.verb("pay", "700")[0], 3)
        process_id = self.sim.operations()[-1]["processId"]
        status, out, err = self.verb("pending")
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(out, f"Результат пока неизвестен:\n• Оплата 700 тг, processId {process_id} — статус: wait\n")


if __name__ == "__main__":
    unittest.main()
