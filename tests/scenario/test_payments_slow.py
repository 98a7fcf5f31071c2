"""The longest wait a payment can take: the customer never pays, the wait time-out (60 s) passes,
and six clarifying attempts ten seconds apart leave the result unknown. About two minutes."""
import datetime
import unittest

from harness import ret, param
from test_payments import PaymentsTestCase, UNKNOWN, card, outcome


def seconds(request):
    return datetime.datetime.strptime(request["time"], "%Y-%m-%d %H:%M:%S.%f").timestamp()


class LongWaitTest(PaymentsTestCase):
    def test_unsettled_after_the_wait_time_out_and_six_attempts(self):
        self.sim.next_operation(outcome="never")
        script = self.settings(wait_timeout=60) + [card("PayByPaymentCard", 1500), ["GetLastError", "e"]]
        out = self.host.run(script, timeout=300)
        paid = outcome(out[-2])
        process_id = self.statuses()[0][0]
        self.assertFalse(paid["ok"])
        self.assertEqual((ret(out[-1]), param(out[-1], 0)), (3, UNKNOWN.format(process_id)))
        self.assertEqual([s[5] for s in self.statuses()], ["wait", "unknown"])

        polls = [r for r in self.sim.requests() if r["path"] == "/v2/status"]
        self.assertTrue(all(r["statusCode"] == 0 for r in polls))
        # The wait is counted from the start of the operation: the first poll may arrive late.
        start = seconds(next(r for r in self.sim.requests() if r["path"] == "/v2/payment"))
        first_phase = [r for r in polls if seconds(r) - start < 65]
        # Once a second until the time-out has passed...
        self.assertGreaterEqual(len(first_phase), 55)
        self.assertLessEqual(len(first_phase), 63)
        self.assertGreaterEqual(seconds(first_phase[-1]) - start, 60)
        # ...then six attempts ten seconds apart.
        second_phase = polls[len(first_phase):]
        self.assertEqual(len(second_phase), 6)
        gaps = [seconds(b) - seconds(a) for a, b in zip([first_phase[-1]] + second_phase, second_phase)]
        self.assertTrue(all(9.9 <= g < 12 for g in gaps), gaps)
        self.assertEqual([r["path"] for r in self.sim.requests() if r["path"] == "/v2/actualize"], [])


if __name__ == "__main__":
    unittest.main()
