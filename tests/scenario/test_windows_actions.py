"""The settings form's actions as the cashier meets them: the Windows build in orvela-host under
Wine on a private X display (wine_desktop), with the wait window on, against orvela-terminal.
The test answers each box with the keyboard; window_probe, watching, reads the boxes' texts.

Opening the log folder would start Wine's file browser: that action is left to test_actions.py.
Runs with the Windows build only, when ORVELA_WINDOW_PROBE names the probe.
"""
import glob
import os
import re
import socket
import unittest

from harness import WINDOWS, ret, param
from simulator import start_simulator
from test_actions import NO_ADDRESS
from test_payments import abandoned_payment
from wine_desktop import PROBE, PRODUCT_TITLE, WAIT_TITLE, InBackground, Probe, shared_desktop

TERMINAL_ID = "OSP00001"
REGISTERED = "Касса «Kassa1» зарегистрирована на терминале Orvela.\nТерминал ID: " + TERMINAL_ID
INSTRUCTION = ("На терминале откройте: Настройки → Панель администратора →\r\nЗащита интеграции → "
               "«Настроить доступ».\r\nКогда появится запрос от кассы — нажмите «Разрешить».")
NOT_REGISTERED = ("Касса «Kassa1» не зарегистрирована на терминале 127.0.0.1.\n"
                  "Выполните действие «Зарегистрировать кассу на терминале».")
NO_CONNECTION = ("Нет связи с терминалом Orvela (127.0.0.1:{}): не удалось подключиться (терминал выключен, "
                 "другой IP или другая сеть)")
CONNECTED = (f"Связь с Orvela Smart POS установлена.\nТерминал ID: {TERMINAL_ID}\nСерийный номер: SP24A0001234\n"
             "Номер POS: 1\n\nOrvela Pay Smart POS для 1С, версия 1.2.1.0\n")
NOT_CONFIGURED = "Терминал не настроен: укажите IP-адрес и зарегистрируйте кассу"
COMPARE_KEY = ("Сверьте ключ с экраном терминала. Если он другой — выполните «Сбросить регистрацию кассы» и "
               "сообщите администратору: по этому адресу ответило чужое устройство.")


def key_line(sim):
    """The terminal's key as the driver shows it for a person to compare."""
    return "Ключ терминала (SHA-256): " + sim.public_key_grouped
IDOK, SS_ICON, SS_TYPEMASK = 1, 0x3, 0x1F

desktop = None


def setUpModule():
    global desktop
    if not WINDOWS or not PROBE:
        raise unittest.SkipTest("the boxes are read with the Windows build's window_probe")
    desktop = shared_desktop()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def control(window, cls, index=0):
    found = [c for c in window["controls"] if c["class"] == cls]
    return found[index] if len(found) > index else None


class ActionWindowsTest(unittest.TestCase):
    def setUp(self):
        self.host = desktop.host(self)
        self.sim = start_simulator(self)
        self.probe = Probe(desktop, "watch")
        self.addCleanup(self.probe.kill)

    def settings(self, port=None, window=True):
        return [["SetParameter", "s:Address", "s:127.0.0.1"],
                ["SetParameter", "s:Port", f"i:{port or self.sim.port}"],
                ["SetParameter", "s:ShowStatusWindow", f"b:{'true' if window else 'false'}"]]

    def action(self, name, before=(), after=(), port=None):
        """Starts the action in the background after the settings (and the lines before)."""
        return InBackground(self.host, self.settings(port) + list(before) +
                            [["DoAdditionalAction", "s:" + name], ["GetLastError", "e"], *after])

    def notice(self):
        """The notice on the screen: its text and icon; the test closes it with Enter."""
        box = self.probe.box(timeout=30)
        self.assertTrue(box["found"], "no message box")
        self.assertEqual(box["title"], PRODUCT_TITLE)
        self.assertEqual([c["id"] for c in box["controls"] if c["class"] == "Button"], [IDOK])
        icon = [c for c in box["controls"] if c["class"] == "Static" and c["style"] & SS_TYPEMASK == SS_ICON]
        desktop.wait_for(PRODUCT_TITLE)  # shown and painted
        # Another process's icons cannot be compared: an orange triangle or a blue circle.
        red, _, blue = desktop.mean_colour(icon[0]["rect"])
        desktop.answer_box(yes=False)
        return box["text"], "warning" if red > blue + 30 else "information" if blue > red + 30 else "unclear"

    def result(self, run):
        """The action's result and its last error (code, text)."""
        out = run.join()
        return ret(out[-2]), (ret(out[-1]), param(out[-1], 0))

    def token_files(self):
        return glob.glob(os.path.join(self.host.data_dir, "token_*.txt"))

    def registered(self):
        return REGISTERED + "\n" + key_line(self.sim) + "\n" + COMPARE_KEY

    def connected(self):
        return CONNECTED.replace("Номер POS: 1\n", "Номер POS: 1\n" + key_line(self.sim) + "\n")

    def register(self):
        run = self.action("Register")
        self.assertEqual(self.notice(), (self.registered(), "information"))
        self.assertEqual(self.result(run), (True, (0, "")))

    def test_register_under_the_wait_window_then_any_case(self):
        self.sim.configure(approveAfterMs=-1)
        run = self.action("Register")
        wait = self.probe.window(lambda w: (control(w, "Static", 1) or {}).get("text"))
        self.assertEqual(wait["title"], WAIT_TITLE)
        self.assertEqual(control(wait, "Static", 0)["text"], "Регистрация кассы «Kassa1»")
        self.assertEqual(control(wait, "Static", 1)["text"], INSTRUCTION)
        self.assertIsNone(control(wait, "Button"), "registration has no stop button")
        self.assertEqual(self.token_files(), [])
        self.sim.wait_for_pending("Kassa1")
        self.assertEqual(self.sim.approve(), 1)
        self.assertEqual(self.notice(), (self.registered(), "information"))
        self.assertIsNone(desktop.window(WAIT_TITLE), "the wait window closes before the notice")
        self.assertEqual(self.result(run), (True, (0, "")))
        self.assertEqual(len(self.token_files()), 1)

        self.sim.configure(approveAfterMs=0)
        for name in ("REGISTER", "register"):
            with self.subTest(name=name):
                run = self.action(name)
                self.assertEqual(self.notice(), (self.registered(), "information"))
                self.assertEqual(self.result(run), (True, (0, "")))
        self.assertEqual(len([r for r in self.sim.requests() if r["path"] == "/v2/register"]), 3)

    def test_failures_show_no_box(self):
        # Each of these returns without waiting for the cashier: a box would hold the host.
        self.sim.configure(approveAfterMs=-1)
        run = self.action("Register")
        self.probe.window()
        self.sim.wait_for_pending("Kassa1")
        self.assertEqual(self.sim.deny(), 1)
        self.assertEqual(self.result(run), (False, (1, "Регистрация не выполнена.\nТерминал Orvela вернул ошибку "
                                                       "(HTTP 400, код 105): Registration declined on the terminal")))
        port = free_port()
        out = self.host.run([
            ["SetParameter", "s:ShowStatusWindow", "b:true"],
            ["DoAdditionalAction", "s:CheckConnection"], ["GetLastError", "e"],
            ["DoAdditionalAction", "s:Frobnicate"], ["GetLastError", "e"],
            *self.settings(port),
            ["DoAdditionalAction", "s:Frobnicate"], ["GetLastError", "e"],
            ["DoAdditionalAction", "s:Register"], ["GetLastError", "e"]], timeout=60)
        self.assertEqual([(ret(out[i]), param(out[i + 1], 0)) for i in (1, 3, 8, 10)], [
            (False, NO_ADDRESS), (False, NO_ADDRESS), (False, "Неизвестное действие: Frobnicate"),
            (False, "Регистрация не выполнена.\n" + NO_CONNECTION.format(port) +
             "\nПроверьте IP-адрес и что терминал включён и в той же сети.")])
        self.assertEqual(self.token_files(), [])

    def test_check_connection_tells_the_outcome(self):
        run = self.action("CheckConnection")
        self.assertEqual(self.notice(), (NOT_REGISTERED, "warning"))
        self.assertEqual(self.result(run), (False, (1, NOT_REGISTERED)))
        self.assertEqual(self.sim.requests(), [])

        self.register()
        # The only open device is tested when the form has no address.
        run = self.action("CheckConnection", before=[["Open", "e"], ["SetParameter", "s:Address", "s:"]],
                          after=[["DeviceTest", "e", "e"]])
        text, icon = self.notice()
        out = run.join()
        self.assertEqual((text, icon), (param(out[-1], 0), "information"))
        self.assertTrue(text.startswith(self.connected()), text)
        self.assertEqual((ret(out[-3]), ret(out[-2])), (True, 0))

        port = free_port()
        run = self.action("CheckConnection", port=port)
        self.assertEqual(self.notice(), (NO_CONNECTION.format(port), "warning"))
        self.assertEqual(self.result(run), (False, (1, NO_CONNECTION.format(port))))

    def test_check_pending_reports_what_it_found(self):
        self.register()
        run = self.action("CheckPending")
        self.assertEqual(self.notice(), ("Незавершённых операций Orvela нет.", "information"))
        self.assertEqual(self.result(run), (True, (0, "")))

        # A payment the driver stopped following, still waiting on the terminal.
        process_id = abandoned_payment(self.sim, self.host.data_dir, method="card")
        line = f"• Оплата 700 тг, processId {process_id}"
        run = self.action("CheckPending")
        self.assertEqual(self.notice(), (f"Результат пока неизвестен:\n{line} — статус: wait\n", "information"))
        self.assertEqual(self.result(run), (True, (0, "")))

        # Out of reach, the payment may have gone through: the cashier is told of it once.
        port = free_port()
        run = self.action("CheckPending", port=port)
        text, icon = self.notice()
        self.assertEqual(icon, "warning")
        self.assertRegex(text, "^" + re.escape(
            f"ВНИМАНИЕ! Терминал Orvela не сообщил результат операций, которые могли пройти:\n{line}, ") +
            r"[^\n]+\n" + re.escape("Проверьте вкладку «История» на терминале и пробиты ли по ним чеки. При "
                                    "необходимости сделайте возврат на терминале.\n\n" +
                                    NO_CONNECTION.format(port)) + "$")
        self.assertEqual(self.result(run), (True, (0, "")))

        self.sim.settle(process_id, "success")
        paid = self.sim.operations()[0]["transactionId"]
        run = self.action("CheckPending")
        text, icon = self.notice()
        self.assertEqual(icon, "warning")
        self.assertRegex(text, "^" + re.escape(
            f"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n{line}, карта, id {paid}, ") +
            r"[^\n]+\n" + re.escape("Проверьте, пробиты ли по ним чеки. При необходимости сделайте возврат на "
                                    "терминале.\n") + "$")
        self.assertEqual(self.result(run), (True, (0, "")))

    def test_reset_registration_forgets_the_tokens(self):
        self.register()
        self.assertEqual(len(self.token_files()), 1)
        run = self.action("ResetRegistration", after=[["DeviceTest", "e", "e"]])
        self.assertEqual(self.notice(),
                         ("Регистрация кассы сброшена. Для работы зарегистрируйте кассу заново.", "information"))
        out = run.join()
        self.assertEqual((ret(out[-3]), ret(out[-2]), param(out[-1], 0)), (True, 0, NOT_REGISTERED))
        self.assertEqual(self.token_files(), [])

    def test_about_opens_for_the_chosen_settings_and_closes(self):
        for address, status in (("", NOT_CONFIGURED), ("127.0.0.1", "")):
            with self.subTest(address=address):
                # With an address the device is opened and the form's address cleared: the
                # window speaks of the device.
                before = [["Open", "e"]] if address else []
                run = InBackground(self.host, self.settings() + before + [
                    ["SetParameter", "s:Address", "s:"], ["DoAdditionalAction", "s:About"], ["GetLastError", "e"]])
                about = self.probe.window()
                self.assertEqual((about["class"], about["title"]),
                                 ("OrvelaPOS1CAboutWindow", "О драйвере — " + PRODUCT_TITLE))
                self.assertEqual(control(about, "Static")["text"], status)
                desktop.focus(about["title"])
                desktop.press("Escape")
                self.assertEqual(self.result(run), (True, (0, "")))
                self.assertIsNone(desktop.window(about["title"]))
                self.assertIn(f"  Окно «О драйвере»: {status}\r\n", self.host.log_text())


if __name__ == "__main__":
    unittest.main()
