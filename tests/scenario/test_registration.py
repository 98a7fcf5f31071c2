"""Registration on the terminal, the token file, refresh and retry, the connection test,
devices and the terminal parameters: through orvela-host against orvela-terminal, natively
(libcurl, the Linux protection) and under Wine (Schannel, DPAPI)."""
import glob
import os
import shutil
import stat
import unittest

from harness import Host, WINDOWS, ret, param, run_program
from simulator import start_simulator

TERMINAL_ID = "OSP00001"


class RegistrationTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        self.sim = start_simulator(self, approve_after_ms=1500)

    def settings(self, address="127.0.0.1", port=None, cashbox="Kassa1"):
        return [["SetParameter", "s:Address", "s:" + address],
                ["SetParameter", "s:Port", f"i:{port or self.sim.port}"],
                ["SetParameter", "s:CashboxName", "s:" + cashbox],
                ["SetParameter", "s:ShowStatusWindow", "b:false"]]

    def token_file(self):
        files = glob.glob(os.path.join(self.host.data_dir, "token_*.txt"))
        self.assertEqual(len(files), 1, files)
        with open(files[0], encoding="utf-8") as f:
            return files[0], f.read()

    def register(self):
        out = self.host.run(self.settings() + [["DoAdditionalAction", "s:Register"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), True, out[-1])
        return out

    def test_register_and_test_the_connection(self):
        self.register()
        self.assertEqual(len(self.sim.registrations()["registrations"]), 1)
        path, text = self.token_file()
        self.assertEqual(os.path.basename(path), "token_127_0_0_1_Kassa1.txt")
        lines = text.split("\n")
        scheme = "protected:dpapi-v2:" if WINDOWS else "protected:aes256gcm-v3:"
        self.assertTrue(lines[0].startswith("accessToken=" + scheme), text)
        self.assertTrue(lines[1].startswith("refreshToken=" + scheme), text)
        self.assertRegex(lines[2], r"^expires=\d+$")
        self.assertEqual(lines[3], "terminalId=" + TERMINAL_ID)
        self.assertTrue(lines[6].startswith("seal=" + scheme), text)
        if not WINDOWS:
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(os.stat(self.host.key_file).st_mode), 0o600)
            self.assertFalse(os.path.exists(os.path.join(self.host.data_dir, "secret.key")))
            self.assertEqual(stat.S_IMODE(os.stat(self.host.data_dir).st_mode), 0o700)

        out = self.host.run(self.settings() + [["Open", "e"], ["DeviceTest", "e", "e"],
                                               ["TerminalParameters", "s:1", "e"]])
        self.assertEqual(param(out[-3], 0), "1")
        self.assertIs(ret(out[-2]), True)
        description = param(out[-2], 0)
        # The key as a person compares it with the terminal's screen: the simulator's own digits.
        key = "Ключ терминала (SHA-256): " + self.sim.public_key_grouped
        self.assertTrue(description.startswith(
            f"Связь с Orvela Smart POS установлена.\nТерминал ID: {TERMINAL_ID}\nСерийный номер: SP24A0001234\n"
            f"Номер POS: 1\n{key}\n\nOrvela Pay Smart POS для 1С, версия 1.2.1.0\n"), description)
        self.assertEqual(param(out[-2], 1), "")
        self.assertEqual(param(out[-1], 1),
                         f'<?xml version="1.0" encoding="UTF-8"?>\n<TerminalParameters TerminalID="{TERMINAL_ID}"'
                         ' PrintSlipOnTerminal="true" ShortSlip="false" CashWithdrawal="false"'
                         ' ElectronicCertificates="false" PartialCancellation="true" ConsumerPresentedQR="false"'
                         ' ListCardTransactions="false"/>')
        self.assertIn("  Open: устройство 1, терминал 127.0.0.1:%d, касса «Kassa1», токен есть\r\n" % self.sim.port,
                      self.host.log_text())
        self.assertIn("  Касса «Kassa1» зарегистрирована на терминале 127.0.0.1. " + key + "\r\n",
                      self.host.log_text())
        self.assertIn("public key SHA-256 " + self.sim.public_key_sha256, self.sim.log_text())

    def test_the_register_verb_shows_the_key_to_compare(self):
        status, out, _ = run_program(
            self.host.command("--address", "127.0.0.1", "--port", str(self.sim.port), "--no-window", "register"),
            self.host.env)
        self.assertEqual(status, 0, out)
        self.assertIn("\nКлюч терминала (SHA-256): " + self.sim.public_key_grouped + "\n",
                      out.decode().replace("\r\n", "\n"))

    def test_tokens_refreshed_ahead_and_after_rejection_never_leak(self):
        self.register()
        self.sim.expire_tokens()       # the terminal no longer takes the access token
        out = self.host.run(self.settings() + [["DeviceTest", "e", "e"]])
        self.assertIs(ret(out[-1]), True, param(out[-1], 0))
        revokes = [r for r in self.sim.requests() if r["path"] == "/v2/revoke"]
        self.assertEqual(len(revokes), 1)

        # A lifetime below an hour makes the driver refresh before it sends.
        self.sim.configure(tokenLifetimeS=1800)
        self.host.run(self.settings() + [["DoAdditionalAction", "s:register"]])
        before = len(self.sim.requests())
        self.host.run(self.settings() + [["DeviceTest", "e", "e"]])
        paths = [r["path"] for r in self.sim.requests()[before:]]
        self.assertEqual(paths, ["/v2/revoke", "/v2/deviceinfo"])

        # Revoked for good: the retry fails with both texts, and the second 401 is not retried.
        self.sim.revoke_tokens(refresh=True)
        before = len(self.sim.requests())
        out = self.host.run(self.settings() + [["DeviceTest", "e", "e"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), False)
        self.assertIn("\nНе удалось обновить токен: ", param(out[-1], 0))
        self.assertEqual(ret(out[-1]), 1)

        everything = self.host.log_text() + "".join(open(p, encoding="utf-8", errors="replace").read()
                                                    for p in glob.glob(os.path.join(self.host.data_dir, "*.txt")))
        everything += str(out)
        issued = self.sim.issued_tokens()
        self.assertGreaterEqual(len(issued), 4)
        for token in issued:
            self.assertNotIn(token, everything)

    def test_plain_token_file_is_read_and_rewritten_protected(self):
        self.register()
        path, _ = self.token_file()
        issued = self.sim.issued_tokens()
        # A file from an older driver: plain values. The current access token is the newest.
        registration = self.sim.registrations()["registrations"][0]
        access = [t for t in issued if t.startswith(registration["accessToken"][:4])][-1]
        refresh = [t for t in issued if t.startswith(registration["refreshToken"][:4])][-1]
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(f"accessToken={access}\r\nrefreshToken={refresh}\r\nexpires=1\r\nterminalId=\r\n")
        out = self.host.run(self.settings() + [["DeviceTest", "e", "e"]])
        self.assertIs(ret(out[-1]), True, param(out[-1], 0))
        _, text = self.token_file()
        self.assertNotIn(access, text)
        self.assertNotIn(refresh, text)
        self.assertIn("protected:", text)
        self.assertIn("terminalId=" + TERMINAL_ID, text)

    @unittest.skipIf(WINDOWS, "the system's own protection binds the tokens on Windows")
    def test_data_folder_copied_to_another_user_reads_as_not_registered(self):
        self.register()
        path, _ = self.token_file()
        other = Host()
        self.addCleanup(other.close)
        os.makedirs(other.data_dir, exist_ok=True)
        shutil.copy(path, other.data_dir)
        out = other.run(self.settings() + [["DeviceTest", "e", "e"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), False)
        self.assertTrue(param(out[-2], 0).startswith("Касса «Kassa1» не зарегистрирована"), param(out[-2], 0))
        # The owner still reads it.
        out = self.host.run(self.settings() + [["DeviceTest", "e", "e"]])
        self.assertIs(ret(out[-1]), True, param(out[-1], 0))

    def test_reset_then_device_test_asks_for_registration(self):
        self.register()
        before = len(self.sim.requests())
        out = self.host.run(self.settings() + [["DoAdditionalAction", "s:ResetRegistration"],
                                               ["DeviceTest", "e", "e"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-3]), True)
        self.assertEqual(param(out[-2], 0), "Касса «Kassa1» не зарегистрирована на терминале 127.0.0.1.\n"
                                            "Выполните действие «Зарегистрировать кассу на терминале».")
        self.assertEqual(ret(out[-1]), 1)
        self.assertEqual(len(self.sim.requests()), before)  # the terminal was not asked
        self.assertEqual(glob.glob(os.path.join(self.host.data_dir, "token_*.txt")), [])

    def test_registration_on_an_unreachable_terminal(self):
        out = self.host.run(self.settings(port=1) + [["DoAdditionalAction", "s:REGISTER"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), False)
        self.assertEqual(param(out[-1], 0),
                         "Регистрация не выполнена.\nНет связи с терминалом Orvela (127.0.0.1:1): не удалось "
                         "подключиться (терминал выключен, другой IP или другая сеть)\nПроверьте IP-адрес и что "
                         "терминал включён и в той же сети.")

    def test_devices_and_minor_methods(self):
        out = self.host.run([
            ["Open", "e"],
            ["GetLastError", "e"],
            *self.settings(),
            ["Open", "e"], ["Open", "e"], ["Close", "s:1"], ["Open", "e"], ["Close", "s:77"],
            ["SetParameter", "s:PrintSlipOnTerminal", "s:false"],
            ["PrintSlipOnTerminal"],
            ["Settlement", "s:2", "e"],
            ["AuthorisationByPaymentCard", "e", "e", "e", "e", "e", "e", "e"],
            ["GetLastError", "e"],
        ])
        self.assertEqual((ret(out[0]), param(out[0], 0)), (False, ""))
        self.assertEqual(param(out[1], 0), "Не указан IP-адрес терминала Orvela в параметрах оборудования.")
        opened = [param(o, 0) for o in out if o["op"] == "Open" and ret(o)]
        self.assertEqual(opened, ["1", "2", "3"])
        self.assertIs(ret(out[-4]), True)  # devices 2 and 3 kept their copies with "true"
        self.assertEqual(param(out[-3], 1), "Orvela Smart POS\nСмена на терминале закрывается автоматически.\n"
                                            "Итоги продаж — в приложении Orvela Pay.")
        self.assertIs(ret(out[-2]), False)
        self.assertEqual((ret(out[-1]), param(out[-1], 0)),
                         (2, "Операция «Преавторизация» не поддерживается терминалом Orvela Smart POS."))
        self.assertIn("  Close: устройство 77\r\n", self.host.log_text())


if __name__ == "__main__":
    unittest.main()
