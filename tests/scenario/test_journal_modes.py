"""The journal's file modes as an unprivileged user meets them (root ignores modes): a journal
the register may not read, or may not write, refuses the operation before anything reaches the
terminal, and a journal that stops taking writes while the customer pays loses no outcome: the
host gets it with a word that the journal lacks it, and the same process writes it before its
next check, which then finds nothing open. The Linux build, run as "nobody" through setpriv."""
import os
import pwd
import shutil
import tempfile
import time
import unittest

from harness import WINDOWS, ScriptSession, headless, journal_rows, param, ret
from simulator import start_simulator
from test_payments import card, outcome

USER = "nobody"
UNREADABLE = "Журнал операций драйвера не удаётся прочитать: {}.\nОперация не начата"
UNWRITABLE = "Журнал операций драйвера недоступен для записи: {}.\nОперация не начата"
NOT_RECORDED = ("Результат операции {} не записан в журнал операций драйвера ({}): проверьте "
                "свободное место на диске и права доступа. Драйвер запишет его перед следующей "
                "операцией; до тех пор не закрывайте 1С на этой кассе.")


def setUpModule():
    if WINDOWS or os.environ.get("ORVELA_EMULATOR"):
        raise unittest.SkipTest("the file modes of the native Linux build")
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        raise unittest.SkipTest("needs root and setpriv, to run the host as an unprivileged user")


class UnprivilegedHost(ScriptSession):
    """orvela-host in script mode as USER, with a home of its own."""

    def __init__(self, home):
        user = pwd.getpwnam(USER)
        programs = os.path.join(home, "bin")
        os.makedirs(programs)
        # Copies where the user can reach them, whatever the checkout's folders allow.
        host = shutil.copy(os.environ["ORVELA_HOST"], programs)
        lib = shutil.copy(os.environ["ORVELA_LIB"], programs)
        for folder, dirs, files in os.walk(home):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.chown(name, user.pw_uid, user.pw_gid)
        env = dict(headless(os.environ), HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))
        super().__init__(["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                          "--clear-groups", "--", host, "--lib", lib, "script"], env)

    def last_error(self):
        out = self.call(["GetLastError", "e"])
        return ret(out), param(out, 0)


class JournalModesTest(unittest.TestCase):
    def setUp(self):
        self.sim = start_simulator(self, duration_ms=0)
        home = tempfile.mkdtemp(prefix="orvela-modes-")
        self.addCleanup(shutil.rmtree, home, True)
        self.host = UnprivilegedHost(home)
        self.addCleanup(self.host.close)
        self.data_dir = os.path.join(home, "data", "OrvelaPOS1C")
        self.journal = os.path.join(self.data_dir, "journal.tsv")
        for line in [["SetParameter", "s:Address", "s:127.0.0.1"],
                     ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                     ["SetParameter", "s:ShowStatusWindow", "b:false"], ["Open", "e"],
                     ["DoAdditionalAction", "s:Register"]]:
            out = self.host.call(line)
        self.assertIs(ret(out), True, self.host.last_error())

    def card(self, method, amount, **kwargs):
        result = outcome(self.host.call(card(method, amount, **kwargs)))
        return result, self.host.last_error()

    def test_refused_for_the_modes_and_no_outcome_lost_to_them(self):
        paid, error = self.card("PayByPaymentCard", 1500)
        self.assertTrue(paid["ok"], error)

        # Write only: an open refund would be invisible, so nothing starts.
        os.chmod(self.journal, 0o200)
        refund, (code, text) = self.card("ReturnPaymentByPaymentCard", 500, rrn=paid["rrn"])
        self.assertFalse(refund["ok"])
        self.assertEqual(code, 1)
        self.assertTrue(text.startswith(UNREADABLE.format(self.journal)), text)
        # Read only: what starts could not be recorded.
        os.chmod(self.journal, 0o400)
        refused, (code, text) = self.card("PayByPaymentCard", 700)
        self.assertFalse(refused["ok"])
        self.assertEqual(code, 1)
        self.assertTrue(text.startswith(UNWRITABLE.format(self.journal)), text)
        self.assertEqual([r["path"] for r in self.sim.requests() if r["path"] in ("/v2/payment", "/v2/refund")],
                         ["/v2/payment"])

        # The journal stops taking writes while the customer pays.
        os.chmod(self.journal, 0o600)
        self.sim.next_operation(outcome="never")
        asked = len(self.sim.requests())
        self.host.send(card("PayByPaymentCard", 900))
        deadline = time.monotonic() + 30
        while not any(r["path"] == "/v2/status" for r in self.sim.requests()[asked:]):
            self.assertLess(time.monotonic(), deadline, "the payment was never asked about")
            time.sleep(0.05)
        process_id = self.sim.operations()[-1]["processId"]
        os.chmod(self.journal, 0o400)
        self.sim.settle(process_id, "success")
        taken = outcome(self.host.read())
        self.assertTrue(taken["ok"])
        self.assertEqual(self.host.last_error(), (0, NOT_RECORDED.format(process_id, self.journal)))
        self.assertEqual([r[6] for r in journal_rows(self.data_dir) if r[1] == process_id], ["wait"])

        # Writable again: the same process writes the outcome before its check looks.
        os.chmod(self.journal, 0o600)
        self.assertIs(ret(self.host.call(["DoAdditionalAction", "s:CheckPending"])), True)
        self.assertEqual(self.host.last_error(), (0, "Незавершённых операций Orvela нет."))
        rows = [r for r in journal_rows(self.data_dir) if r[1] == process_id]
        self.assertEqual([(r[5], r[6]) for r in rows], [("", "wait"), (taken["rrn"], "success")])


if __name__ == "__main__":
    unittest.main()
