"""The terminal's key: kept at registration, required on every later exchange. A terminal
restarted under another key on the same address gets nothing, not even a request line, until
the cash register is registered again. Natively (libcurl) and under Wine (Schannel)."""
import glob
import os
import unittest

from harness import Host, journal_rows, ret, param
from simulator import start_simulator

KEY_CHANGED = ("Сертификат терминала Orvela (127.0.0.1:{}) изменился — запрос не отправлен.\n"
               "Если терминал заменён или сброшен, зарегистрируйте кассу заново: откройте настройки "
               "эквайрингового терминала в 1С и выполните действие «Зарегистрировать кассу на терминале».\n"
               "Если терминал не менялся, сообщите администратору: по этому адресу может отвечать "
               "чужое устройство.")


def card(method, amount):
    return [method, "s:1", "s:", f"d:{amount}", "s:17", "s:", "s:", "s:"]


class PinningTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        self.sim = start_simulator(self, duration_ms=0)

    def settings(self):
        return [["SetParameter", "s:Address", "s:127.0.0.1"],
                ["SetParameter", "s:Port", f"i:{self.sim.port}"],
                ["SetParameter", "s:CashboxName", "s:Kassa1"],
                ["SetParameter", "s:ShowStatusWindow", "b:false"], ["Open", "e"]]

    def run_lines(self, *lines):
        """Each line followed by GetLastError: [(return value, (code, text)), ...]."""
        script = self.settings()
        for line in lines:
            script += [line, ["GetLastError", "e"]]
        out = self.host.run(script)[len(self.settings()):]
        return [(ret(out[i]), (ret(out[i + 1]), param(out[i + 1], 0))) for i in range(0, len(out), 2)]

    def register(self):
        (done, error), = self.run_lines(["DoAdditionalAction", "s:Register"])
        self.assertIs(done, True, error)

    def pay(self):
        return self.run_lines(card("PayByPaymentCard", 1500))[0]

    def token_file(self):
        files = glob.glob(os.path.join(self.host.data_dir, "token_*.txt"))
        if not files:
            return None, ""
        with open(files[0], encoding="utf-8") as f:
            return files[0], f.read()

    def stored_key(self):
        keys = [l.split("=", 1)[1] for l in self.token_file()[1].split("\n") if l.startswith("publicKeySha256=")]
        return keys[0] if keys else None

    def journal_lines(self):
        return journal_rows(self.host.data_dir)

    def assert_refused(self, result, old_key):
        """The call failed with the changed-key text and the terminal saw nothing at all."""
        self.assertEqual(result, (False, (1, KEY_CHANGED.format(self.sim.port))))
        self.assertEqual(self.sim.requests(), [])
        self.assertNotIn("/v2/", self.sim.log_text())
        self.assertIn("  ✗ сертификат терминала изменился: ключ %s, при регистрации был %s; запрос не отправлен\r\n"
                      % (self.sim.public_key_sha256, old_key), self.host.log_text())

    def test_a_terminal_under_another_key_gets_nothing_until_registered_again(self):
        self.register()
        first_key = self.sim.public_key_sha256
        self.assertEqual(self.stored_key(), first_key)
        self.assertIs(self.pay()[0], True)
        tokens = self.sim.issued_tokens()

        self.sim.restart()
        self.assertNotEqual(self.sim.public_key_sha256, first_key)
        for line in (card("PayByPaymentCard", 1500), ["DeviceTest", "e", "e"]):
            self.assert_refused(self.run_lines(line)[0], first_key)
        self.assertEqual(len(self.journal_lines()), 2, "the refused payment was never started")
        log = self.host.log_text()
        for token in tokens:
            self.assertNotIn(token, log)

        (done, _), = self.run_lines(["DoAdditionalAction", "s:ResetRegistration"])
        self.assertIs(done, True)
        self.assertEqual(self.token_file(), (None, ""))
        self.register()
        self.assertEqual(self.stored_key(), self.sim.public_key_sha256)
        self.assertIs(self.pay()[0], True)

    def test_registering_again_replaces_the_key(self):
        self.register()
        first_key = self.sim.public_key_sha256
        self.sim.restart()
        self.register()
        self.assertEqual(self.stored_key(), self.sim.public_key_sha256)
        self.assertNotEqual(self.stored_key(), first_key)
        self.assertIs(self.run_lines(["DeviceTest", "e", "e"])[0][0], True)

    def test_a_token_file_without_a_key_takes_the_next_one_it_succeeds_with(self):
        self.register()
        path, _ = self.token_file()
        # A file of a version before keys were kept: plain values, no key, no seal (a current
        # file with its key line cut off is refused whole).
        registration = self.sim.registrations()["registrations"][0]
        issued = self.sim.issued_tokens()
        access = [t for t in issued if t.startswith(registration["accessToken"][:4])][-1]
        refresh = [t for t in issued if t.startswith(registration["refreshToken"][:4])][-1]
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(f"accessToken={access}\nrefreshToken={refresh}\nexpires=4102444800\n")
        self.assertIsNone(self.stored_key())

        self.assertIs(self.run_lines(["DeviceTest", "e", "e"])[0][0], True)
        key = self.sim.public_key_sha256
        self.assertEqual(self.stored_key(), key)
        self.assertIn("  Терминал 127.0.0.1: ключ запомнен. Ключ терминала (SHA-256): %s\r\n" % self.sim.public_key_grouped,
                      self.host.log_text())

        self.sim.restart()
        self.assert_refused(self.pay(), key)


if __name__ == "__main__":
    unittest.main()
