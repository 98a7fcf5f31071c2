"""One till, both widths: a till moved from the host's 64-bit Linux client to its 32-bit one keeps
its registration (the protected token file) and its journal (a refund finds the payment the other
width took). Runs with the 32-bit Linux build under qemu-i386, against the 64-bit one in dist/."""
import json
import os
import unittest

from harness import Host, ret, run_program
from simulator import start_simulator
from test_payments import card, outcome

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WIDE = os.path.join(ROOT, "dist", "linux-x86_64")


@unittest.skipUnless(os.environ.get("ORVELA_EMULATOR", "").endswith("qemu-i386-run"),
                     "runs with the 32-bit Linux build")
class BothWidthsTest(unittest.TestCase):
    def test_registration_and_journal_pass_from_one_width_to_the_other(self):
        host = Host()
        self.addCleanup(host.close)
        sim = start_simulator(self, duration_ms=0)
        settings = [["SetParameter", "s:Address", "s:127.0.0.1"], ["SetParameter", "s:Port", f"i:{sim.port}"],
                    ["SetParameter", "s:ShowStatusWindow", "b:false"], ["Open", "e"]]
        script = settings + [["DoAdditionalAction", "s:Register"], card("PayByPaymentCard", 1500)]
        status, out, err = run_program([os.path.join(WIDE, "orvela-host"), "--lib",
                                        os.path.join(WIDE, "libOrvelaSmartPOS_x64.so"), "script"], host.env,
                                       "".join(json.dumps(l, ensure_ascii=False) + "\n" for l in script).encode())
        self.assertEqual(status, 0, err)
        paid = outcome(json.loads(out.decode().splitlines()[-1]))
        self.assertIs(paid["ok"], True)

        out = host.run(settings + [card("ReturnPaymentByPaymentCard", 1500), ["GetLastError", "e"]])
        self.assertIs(outcome(out[-2])["ok"], True, out[-1])
        self.assertEqual(ret(out[-1]), 0)
        self.assertEqual([r["target"] for r in sim.requests() if r["path"] == "/v2/refund"],
                         [f"/v2/refund?method=card&amount=1500&transactionId={paid['rrn']}&owncheque=false"])


if __name__ == "__main__":
    unittest.main()
