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
            (("pay", "15.5.5"), "pay needs one amount"),
            (("test", "extra"), "test takes no arguments"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                status, _, err = self.verb(*args)
                self.assertEqual(status, 2)
                self.assertIn(reason, err)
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

        status, out, _ = self.verb("pay", "1500")
        self.assertEqual(status, 0, out)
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


if __name__ == "__main__":
    unittest.main()
