"""The settings form's own actions through orvela-host: the list, the checking order, any case
of the name, and the connection check on the only open device. The windows the actions show
are answered in test_windows_actions.py."""
import unittest

from harness import Host, WINDOWS, ret, param
from simulator import start_simulator

ACTIONS = ('<?xml version="1.0" encoding="UTF-8"?>\n<Actions>\n'
           '  <Action Name="About" Caption="О драйвере"/>\n'
           '  <Action Name="Register" Caption="Зарегистрировать кассу на терминале"/>\n'
           '  <Action Name="CheckConnection" Caption="Проверить связь с терминалом"/>\n'
           '  <Action Name="CheckPending" Caption="Проверить незавершённые операции"/>\n'
           '  <Action Name="ResetRegistration" Caption="Сбросить регистрацию кассы"/>\n'
           '  <Action Name="OpenLog" Caption="Открыть каталог журнала"/>\n'
           '</Actions>')
NO_ADDRESS = "Сначала укажите IP-адрес терминала в параметрах и сохраните настройки."


class ActionsTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)

    def test_the_list_and_the_checking_order(self):
        # Opening the log folder under Wine would start Wine's file browser: natively only.
        open_log = ["GetAdditionalActions", "e"] if WINDOWS else ["DoAdditionalAction", "s:OpenLog"]
        out = self.host.run([
            ["GetAdditionalActions", "e"],
            open_log,
            ["DoAdditionalAction", "s:CheckConnection"], ["GetLastError", "e"],
            ["DoAdditionalAction", "s:Frobnicate"], ["GetLastError", "e"],
            ["SetParameter", "s:Address", "s:127.0.0.1"],
            ["DoAdditionalAction", "s:Frobnicate"], ["GetLastError", "e"],
        ])
        self.assertEqual(param(out[0], 0), ACTIONS)
        self.assertIs(ret(out[1]), True)
        self.assertEqual((ret(out[2]), param(out[3], 0)), (False, NO_ADDRESS))
        self.assertEqual(param(out[5], 0), NO_ADDRESS)  # a name outside the list, no address
        self.assertEqual(param(out[8], 0), "Неизвестное действие: Frobnicate")
        log = self.host.log_text()
        self.assertIn("  Дополнительное действие: Frobnicate\r\n", log)

    def test_check_connection_on_the_only_open_device(self):
        sim = start_simulator(self)
        settings = [["SetParameter", "s:Address", "s:127.0.0.1"], ["SetParameter", "s:Port", f"i:{sim.port}"],
                    ["SetParameter", "s:ShowStatusWindow", "b:false"]]
        for name in ("Register", "register", "REGISTER"):
            out = self.host.run(settings + [["DoAdditionalAction", "s:" + name]])
            self.assertIs(ret(out[-1]), True, name)
        self.assertEqual(len([r for r in sim.requests() if r["path"] == "/v2/register"]), 3)
        out = self.host.run(settings + [["Open", "e"], ["SetParameter", "s:Address", "s:"],
                                        ["DoAdditionalAction", "s:checkconnection"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), True)
        self.assertEqual(ret(out[-1]), 0)
        self.assertEqual(sim.requests()[-1]["path"], "/v2/deviceinfo")  # the device's terminal was asked


if __name__ == "__main__":
    unittest.main()
