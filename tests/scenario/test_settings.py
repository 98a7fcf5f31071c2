"""The host's settings form and service calls: settings document, SetParameter, the driver
description, the last error and the application information."""
import os
import unittest
import xml.dom.minidom

from harness import Host, WINDOWS, ret, param, value

EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected")

DESCRIPTION_TEXT = (
    "ТОО «Orvela Payments», БИН 000000000000&#10;"
    "Поддержка: support@orvela.example, +7 700 000 00 00&#10;&#10;"
    "Порядок подключения:&#10;"
    "1. На терминале: Настройки → Панель администратора → Защита интеграции → «Настроить доступ». "
    "Orvela Касса на терминале должна быть отключена.&#10;"
    "2. Здесь: укажите IP-адрес терминала → «Записать» → Функции → «Зарегистрировать кассу на терминале» "
    "→ на терминале нажмите «Разрешить»."
)


def description(log_enabled, log_path):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<DriverDescription Name="Orvela Pay Smart POS для 1С (Orvela)"'
        f' Description="{DESCRIPTION_TEXT}"'
        ' EquipmentType="ЭквайринговыйТерминал"'
        ' IntegrationComponent="false" MainDriverInstalled="true"'
        ' DriverVersion="1.2.1.0" IntegrationComponentVersion=""'
        ' IsEmulator="false" DownloadURL=""'
        f' LogIsEnabled="{log_enabled}"'
        f' LogPath="{log_path}"/>'
    )


def well_formed(document):
    """Parses the document with a real XML parser; raises on any fault."""
    return xml.dom.minidom.parseString(document.encode("utf-8"))


class SettingsTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()

    def tearDown(self):
        self.host.close()

    def default_log_dir(self):
        if WINDOWS:
            user = os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(self.host.data_dir))))
            return f"C:\\users\\{user}\\AppData\\Local\\OrvelaPOS1C/logs"
        return os.path.join(self.host.data_dir, "logs")

    def test_settings_document_is_fixed_and_well_formed(self):
        with open(os.path.join(EXPECTED, "settings.xml"), encoding="utf-8", newline="") as f:
            expected = f.read()
        out = self.host.run([
            ["GetParameters", "e"],
            ["SetParameter", "s:Port", "s:9000"],
            ["SetParameter", "s:LogEnabled", "b:false"],
            ["ПолучитьПараметры", "e"],
        ])
        self.assertTrue(ret(out[0]))
        self.assertEqual(param(out[0], 0), expected)
        self.assertEqual(param(out[3], 0), expected)
        dom = well_formed(param(out[0], 0))
        names = [p.getAttribute("Name") for p in dom.getElementsByTagName("Parameter")]
        self.assertEqual(names, ["Address", "Port", "CashboxName", "PrintSlipOnTerminal", "ShowStatusWindow",
                                 "WaitTimeout", "LogEnabled", "LogPath"])

    def test_settings_round_trip_as_the_form_does_it(self):
        # The form reads the document and writes back each value, as the host's types.
        form = {"Address": " 192.168.1.10 ", "Port": 9000, "CashboxName": "Kassa2", "PrintSlipOnTerminal": False,
                "ShowStatusWindow": True, "WaitTimeout": 120, "LogEnabled": True, "LogPath": ""}
        lines = [["SetParameter", value(k), value(v)] for k, v in form.items()]
        lines += [["SetParameter", "s:ID", "s:1"], ["GetLastError", "e"], ["GetDescription", "e"]]
        out = self.host.run(lines)
        self.assertTrue(all(ret(line) is True for line in out[:len(form) + 1]))
        self.assertEqual((ret(out[-2]), param(out[-2], 0)), (0, ""))
        self.assertEqual(param(out[-1], 0), description("true", self.default_log_dir()))
        self.assertNotIn("неизвестный параметр", self.host.log_text())

    def test_description_follows_the_log_settings(self):
        out = self.host.run([["GetDescription", "e"], ["SetParameter", "s:LogEnabled", "s:нет"],
                             ["GetDescription", "e"]])
        default = self.default_log_dir()
        self.assertEqual(param(out[0], 0), description("true", default))
        self.assertEqual(param(out[2], 0), description("false", default))
        well_formed(param(out[2], 0))

        log_dir = os.path.join(self.host.data_dir, "Логи & отчёты")
        host_path = ("Z:" + log_dir.replace("/", "\\")) if WINDOWS else log_dir
        out = self.host.run([["SetParameter", "s:LogPath", value(host_path)], ["GetDescription", "e"],
                             ["SetApplicationInformation", "s:1С:Розница 2.3"]])
        escaped = host_path.replace("&", "&amp;")
        self.assertEqual(param(out[1], 0), description("true", escaped))
        self.assertEqual(well_formed(param(out[1], 0)).documentElement.getAttribute("LogPath"), host_path)
        self.assertIn("  SetApplicationInformation: 1С:Розница 2.3\r\n", self.host.log_text(log_dir))

    def test_last_error_after_a_failure_and_a_later_success(self):
        out = self.host.run([
            ["GetLastError", "e"],
            ["Open", "e"],
            ["GetLastError", "e"],
            ["GetLastError", "e"],
            ["SetApplicationInformation", "s:"],
            ["GetLastError", "e"],
        ])
        self.assertEqual((ret(out[0]), param(out[0], 0)), (0, ""))
        self.assertFalse(ret(out[1]))
        self.assertEqual(ret(out[2]), 1)
        self.assertTrue(param(out[2], 0))
        self.assertEqual(param(out[3], 0), param(out[2], 0))  # reading does not clear it
        self.assertIs(ret(out[4]), True)
        self.assertEqual((ret(out[5]), param(out[5], 0)), (0, ""))
        self.assertIn("  ОШИБКА: " + param(out[2], 0) + "\r\n", self.host.log_text())

    def test_unknown_keys_are_logged_as_given(self):
        self.host.run([["SetParameter", "s:Foo", "s:bar"], ["SetParameter", "s:EquipmentType", "s:x"],
                       ["SetParameter", "s:NAME", "s:y"]])
        log = self.host.log_text()
        self.assertIn("  SetParameter: неизвестный параметр Foo = bar\r\n", log)
        self.assertNotIn("EquipmentType", log)
        self.assertNotIn("NAME", log)


if __name__ == "__main__":
    unittest.main()
