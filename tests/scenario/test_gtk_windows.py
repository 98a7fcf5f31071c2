"""What the cashier sees on Linux, for real: the GTK wait window, message boxes and about window
on a virtual X display, pressed with real mouse and keyboard input.

gtk_window_probe (tests/windows) plays the host: a GTK program that opens one window from its
own active window and reports the window's widgets. Screenshots of what the cashier sees go to
build/screenshots as linux-*.png (ORVELA_SCREENSHOTS names another folder, such as docs/screenshots).

Runs with the native build only, when ORVELA_GTK_PROBE names the probe.
"""
import os
import time
import unittest

from gtk_desktop import PROBE, Probe, shared_desktop
from harness import WINDOWS, screenshot_path
from x_desktop import PRODUCT_TITLE, SCREEN, WAIT_TITLE



STOP_QUESTION = "Прервать ожидание оплаты?\nЕсли клиент уже оплатил, операция будет проверена позже."
NOT_CONFIGURED = "Терминал не настроен: укажите IP-адрес и зарегистрируйте кассу"

desktop = None


def setUpModule():
    global desktop
    if WINDOWS or not PROBE:
        raise unittest.SkipTest("the GTK windows are driven with the native build's gtk_window_probe")
    desktop = shared_desktop()


def widgets(window, kind):
    return [w for w in window["widgets"] if w["type"] == kind]


def on_screen(window, widget):
    """A widget's rectangle on the screen as (left, top, right, bottom)."""
    x, y, width, height = widget["rect"]
    return (window["rect"][0] + x, window["rect"][1] + y, window["rect"][0] + x + width,
            window["rect"][1] + y + height)


def outline(window):
    x, y, width, height = window["rect"]
    return (x, y, x + width, y + height)


def screenshot(name, *windows):
    desktop.screenshot(screenshot_path(name), *(outline(w) for w in windows))


def centred(width, height):
    return [(SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2, width, height]


class WindowTestCase(unittest.TestCase):
    def probe(self, *args):
        probe = Probe(desktop, *args)
        self.addCleanup(probe.kill)
        return probe

    def assertAbove(self, title):
        self.assertIn("_NET_WM_STATE_ABOVE", desktop.properties(title).get("_NET_WM_STATE(ATOM)", ""))

    def assertBox(self, box, text, icon, buttons, default):
        """A message box: caption, text as it stands, the icon, the buttons in order, and the
        default button with the focus, so that Enter presses it."""
        self.assertEqual(box["title"], PRODUCT_TITLE)
        self.assertTrue(box["modal"])
        self.assertIn(text, [l["text"] for l in widgets(box, "GtkLabel")])
        self.assertEqual([i["icon"] for i in widgets(box, "GtkImage")], [icon])
        self.assertEqual([b["text"] for b in widgets(box, "GtkButton")], buttons)
        preset = [b["text"] for b in widgets(box, "GtkButton") if b["default"] and b["focus"]]
        self.assertEqual(preset, [default])
        self.assertAbove(PRODUCT_TITLE)


class WaitWindowTest(WindowTestCase):
    def test_stop_button_asks_and_only_yes_stops(self):
        probe = self.probe("wait", "--message", "Оплата 12 345 ₸", "--stop", STOP_QUESTION,
                           "--text", "Соединение с терминалом", "--text", "Ожидание клиента",
                           "--text", "Приложите карту, отсканируйте Orvela QR\nили используйте Orvela Handvi")
        self.assertTrue(probe.expect("job")["onWorker"])

        # Only the last of the texts is shown, its line feed as a line break.
        wait = probe.window(lambda w: widgets(w, "GtkLabel")[1]["text"].startswith("Приложите"))
        message, status, caption, footer = widgets(wait, "GtkLabel")
        self.assertEqual(status["text"], "Приложите карту, отсканируйте Orvela QR\nили используйте Orvela Handvi")
        self.assertEqual(message["text"], "Оплата 12 345 ₸")
        self.assertFalse(message["mnemonic"] or message["markup"], "texts are shown as they stand")
        self.assertEqual(footer["text"], PRODUCT_TITLE + "\nТОО «Orvela Payments» · +7 700 000 00 00")
        self.assertEqual((wait["title"], wait["role"]), (WAIT_TITLE, "OrvelaPOS1CWaitWindow"))
        self.assertEqual(wait["rect"], centred(520, 340))
        self.assertTrue(wait["modal"] and wait["ownedByHost"])
        self.assertFalse(wait["deletable"] or wait["resizable"], "no close box, no resizing")
        self.assertEqual(desktop.window(WAIT_TITLE), tuple(wait["rect"]))
        self.assertAbove(WAIT_TITLE)
        [button] = widgets(wait, "GtkButton")
        self.assertEqual((button["text"], caption["text"]), ("Прервать ожидание", "Прервать ожидание"))
        self.assertEqual(button["rect"], [160, 340 - 58 - 48, 200, 36])
        screenshot("linux-wait-window-stop-button.png", wait)

        # Enter answers No: the question goes, the job goes on.
        desktop.click(on_screen(wait, button))
        box = probe.box()
        self.assertBox(box, STOP_QUESTION, "dialog-question", ["_Да", "_Нет"], "_Нет")
        self.assertTrue(box["owned"] and not box["ownedByHost"], "the question belongs to the wait window")
        screenshot("linux-stop-question.png", wait, box)
        desktop.focus(PRODUCT_TITLE)
        desktop.press("Return")
        probe.no_box()
        self.assertTrue(probe.quiet_for(1.0), "No must not stop the job")

        # Yes: the job sees the stop request.
        desktop.click(on_screen(wait, button))
        box = probe.box()
        desktop.click(on_screen(box, widgets(box, "GtkButton")[0]))
        self.assertTrue(probe.expect("ended")["cancelled"])
        self.assertEqual(probe.expect("returned"), {"event": "returned", "hostActive": True, "windowGone": True})
        self.assertIsNone(desktop.window(WAIT_TITLE))
        self.assertEqual(probe.end(), 0)

    def test_without_stop_button_enter_and_escape_do_nothing(self):
        probe = self.probe("wait", "--message", "Регистрация кассы «Kassa1»", "--text",
                           "На терминале откройте: Настройки → Панель администратора →\n"
                           "Защита интеграции → «Настроить доступ».\n"
                           "Когда появится запрос от кассы — нажмите «Разрешить».")
        probe.expect("job")
        wait = probe.window(lambda w: widgets(w, "GtkLabel")[1]["text"] != "")
        self.assertEqual(widgets(wait, "GtkButton"), [])
        self.assertEqual(widgets(wait, "GtkLabel")[1]["text"].count("\n"), 2)
        screenshot("linux-wait-window.png", wait)

        desktop.focus(WAIT_TITLE)
        for key in ("Return", "Escape", "space"):
            desktop.press(key)
        time.sleep(0.5)
        self.assertFalse(probe.request("box", "box")["found"])
        self.assertTrue(probe.window()["found"])
        probe.finish()
        self.assertFalse(probe.expect("ended")["cancelled"])
        self.assertTrue(probe.expect("returned")["windowGone"])
        self.assertEqual(probe.end(), 0)

    def test_job_that_throws_leaves_the_host_running(self):
        probe = self.probe("wait", "--throw")
        probe.expect("job")
        probe.finish()
        probe.expect("ended")
        self.assertEqual(probe.expect("returned"), {"event": "returned", "hostActive": True, "windowGone": True})
        self.assertEqual(probe.end(), 0)

    def test_hidden_wait_runs_the_job_on_the_calling_thread(self):
        probe = self.probe("wait", "--hidden")
        self.assertFalse(probe.expect("job")["onWorker"])
        self.assertFalse(probe.expect("ended")["cancelled"])
        self.assertTrue(probe.expect("returned")["hostActive"])
        self.assertEqual(probe.end(), 0)

    def test_without_a_host_window_the_window_has_no_owner(self):
        probe = self.probe("wait", "--owner", "none")
        probe.expect("job")
        wait = probe.window()
        self.assertFalse(wait["owned"])
        self.assertEqual(wait["rect"], centred(520, 340))
        probe.finish()
        probe.expect("ended")
        self.assertTrue(probe.expect("returned")["windowGone"])
        self.assertEqual(probe.end(), 0)


class MessageBoxTest(WindowTestCase):
    def test_question_enter_answers_no_and_yes_answers_yes(self):
        question = "Вернуть оплату 1 500 тг по чеку 17?\nОплата найдена в журнале."
        for answer, yes in (("Return", False), ("click", True)):
            with self.subTest(answer=answer):
                probe = self.probe("ask", question)
                box = probe.box()
                self.assertBox(box, question, "dialog-question", ["_Да", "_Нет"], "_Нет")
                self.assertTrue(box["ownedByHost"])
                if answer == "Return":
                    desktop.focus(PRODUCT_TITLE)
                    desktop.press("Return")
                else:
                    desktop.click(on_screen(box, widgets(box, "GtkButton")[0]))
                self.assertEqual(probe.expect("answer")["yes"], yes)
                self.assertEqual(probe.end(), 0)

    def test_notice_has_one_button_and_the_icon_asked_for(self):
        for warning, icon, shot in ((True, "dialog-warning", "linux-notice-warning.png"),
                                    (False, "dialog-information", "linux-notice.png")):
            with self.subTest(icon=icon):
                text = ("Нет связи с терминалом 192.168.1.10:8080.\nПроверьте сеть." if warning else
                        "Касса «Kassa1» зарегистрирована на терминале Orvela.\nТерминал ID: 00012345")
                probe = self.probe("notice", text, *(["--warning"] if warning else []))
                box = probe.box()
                self.assertBox(box, text, icon, ["ОК"], "ОК")
                screenshot(shot, box)
                desktop.focus(PRODUCT_TITLE)
                desktop.press("Return")
                probe.expect("closed")
                self.assertEqual(probe.end(), 0)


class AboutWindowTest(WindowTestCase):
    def test_opens_with_the_instruction_and_closes_three_ways(self):
        for way, address in (("button", ""), ("Escape", "192.168.1.10"), ("close box", "")):
            with self.subTest(close=way):
                probe = self.probe("about", *(["--address", address] if address else []))
                about = probe.window()
                self.assertEqual((about["name"], about["role"]), ("OrvelaPOS1CAboutWindow",) * 2)
                self.assertEqual(about["title"], "О драйвере — " + PRODUCT_TITLE)
                self.assertEqual(about["rect"], centred(860, 660))
                self.assertTrue(about["modal"] and about["ownedByHost"] and about["deletable"])
                labels = [l["text"] for l in widgets(about, "GtkLabel")]
                self.assertEqual(labels[:3], [PRODUCT_TITLE, "ТОО «Orvela Payments», БИН 000000000000\n"
                                              "Версия 1.2.1.0\nПоддержка: support@orvela.example\n+7 700 000 00 00",
                                              "" if address else NOT_CONFIGURED])
                [tabs] = widgets(about, "GtkNotebook")
                self.assertEqual((tabs["pages"], tabs["tab"]), (1, "Инструкция"))
                [text] = widgets(about, "GtkTextView")
                self.assertTrue(text["text"].startswith("ПОДКЛЮЧЕНИЕ ТЕРМИНАЛА ORVELA SMART POS К 1С\n\n1. "))
                self.assertEqual((text["cursor"], text["editable"]), (0, False))
                [close] = widgets(about, "GtkButton")
                self.assertEqual((close["text"], close["default"], close["focus"]), ("Закрыть", True, True))
                self.assertEqual(close["rect"], [860 - 90 - 18, 660 - 32 - 18, 90, 32])
                if way == "button":
                    # The title is drawn in the logo's blue, the warning in its orange.
                    title, _, status = widgets(about, "GtkLabel")[:3]
                    self.assertIn((0, 61, 159), desktop.pixels(on_screen(about, title)))
                    self.assertIn((200, 70, 0), desktop.pixels(on_screen(about, status)))
                    screenshot("linux-about-window.png", about)
                    desktop.click(on_screen(about, close))
                elif way == "Escape":
                    desktop.focus(about["title"])
                    desktop.press("Escape")
                else:
                    probe.request("close", "closing")
                self.assertEqual(probe.expect("returned"), {"event": "returned", "hostActive": True,
                                                            "windowGone": True})
                self.assertEqual(probe.end(), 0)


if __name__ == "__main__":
    unittest.main()
