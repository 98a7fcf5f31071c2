"""What the cashier sees, for real: the Windows build's wait window, message boxes and about
window under Wine on a virtual X display, pressed with real mouse and keyboard input.

window_probe (tests/windows) plays the host: it opens one window from its own active window
and reports what it finds of it. The windows run on the private display and Wine prefix of
wine_desktop, whose screen's dots per inch the tests change. Screenshots of what the cashier
sees go to build/screenshots (ORVELA_SCREENSHOTS names another folder, such as docs/screenshots).

Runs with the Windows build only, when ORVELA_WINDOW_PROBE names the probe.
"""
import os
import time
import unittest
import urllib.parse

from harness import WINDOWS, screenshot_path
from wine_desktop import PROBE, PRODUCT_TITLE, SCREEN, Probe, shared_desktop


STOP_QUESTION = "Прервать ожидание оплаты?\nЕсли клиент уже оплатил, операция будет проверена позже."
IDOK, IDYES, IDNO, BS_DEFPUSHBUTTON, SS_NOPREFIX = 1, 6, 7, 0x1, 0x80
WS_CAPTION, WS_SYSMENU, WS_EX_DLGMODALFRAME = 0xC00000, 0x80000, 0x1

desktop = None


def setUpModule():
    global desktop
    if not WINDOWS or not PROBE:
        raise unittest.SkipTest("the Win32 windows are driven with the Windows build's window_probe")
    desktop = shared_desktop()


def click(rect):
    desktop.click(rect)


def press(key):
    desktop.press(key)


def screenshot(name, *rects):
    desktop.screenshot(screenshot_path(name), *rects)


def arg(text):
    return urllib.parse.quote(text)


def size(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


def control(window, control_id=None, cls=None, index=0):
    found = [c for c in window["controls"]
             if (control_id is None or c["id"] == control_id) and (cls is None or c["class"] == cls)]
    return found[index] if len(found) > index else None


class WindowTestCase(unittest.TestCase):
    def probe(self, *args):
        probe = Probe(desktop, *args)
        self.addCleanup(probe.kill)
        return probe


class WaitWindowTest(WindowTestCase):
    def test_stop_button_asks_and_only_yes_stops(self):
        probe = self.probe("wait", "--message", arg("Оплата 12 345 ₸"), "--stop", arg(STOP_QUESTION),
                           "--text", arg("Соединение с терминалом"), "--text", arg("Ожидание клиента"),
                           "--text", arg("Приложите карту, отсканируйте Orvela QR\nили используйте Orvela Handvi"))
        job = probe.expect("job")
        self.assertTrue(job["onWorker"])
        self.assertFalse(job["hostEnabled"], "the host window stays enabled during the wait")

        # Only the last of the texts is shown, its line feed as a line break.
        wait = probe.window(lambda w: control(w, cls="Static", index=1)["text"].startswith("Приложите"))
        self.assertEqual(control(wait, cls="Static", index=1)["text"],
                         "Приложите карту, отсканируйте Orvela QR\r\nили используйте Orvela Handvi")
        self.assertEqual(control(wait, cls="Static", index=0)["text"], "Оплата 12 345 ₸")
        self.assertTrue(wait["topmost"])
        self.assertTrue(wait["ownedByHost"])
        self.assertEqual(wait["title"], "Orvela Smart POS")
        self.assertEqual(size(wait["rect"]), (520, 340))
        self.assertEqual(wait["rect"][:2], [(SCREEN[0] - 520) // 2, (SCREEN[1] - 340) // 2])
        self.assertEqual(wait["style"] & (WS_CAPTION | WS_SYSMENU), WS_CAPTION, "a caption, no close box")
        self.assertEqual(desktop.window("Orvela Smart POS"), (wait["rect"][0], wait["rect"][1], 520, 340))
        button = control(wait, control_id=1001)
        self.assertEqual(button["text"], "Прервать ожидание")
        screenshot("wait-window-stop-button.png", wait["rect"])

        # No: the question goes, the job goes on.
        click(button["rect"])
        box = probe.box()
        self.assertEqual(box["title"], PRODUCT_TITLE)
        self.assertEqual(box["text"], STOP_QUESTION)
        self.assertEqual(box["icon"], "question")
        self.assertEqual(box["owner"], wait["handle"])
        self.assertEqual([b["id"] for b in box["controls"] if b["class"] == "Button"], [IDYES, IDNO])
        self.assertTrue(control(box, control_id=IDNO)["style"] & BS_DEFPUSHBUTTON)
        screenshot("stop-question.png", wait["rect"], box["rect"])
        click(control(box, control_id=IDNO)["rect"])
        probe.no_box()
        self.assertTrue(probe.quiet_for(1.0), "No must not stop the job")

        # Yes: the job sees the stop request.
        click(button["rect"])
        box = probe.box()
        click(control(box, control_id=IDYES)["rect"])
        self.assertTrue(probe.expect("ended")["cancelled"])
        returned = probe.expect("returned")
        self.assertEqual(returned, {"event": "returned", "hostEnabled": True, "hostForeground": True,
                                    "windowGone": True})
        self.assertEqual(probe.end(), 0)

    def test_without_stop_button_enter_and_escape_do_nothing(self):
        probe = self.probe("wait", "--message", arg("Регистрация кассы «Kassa1»"), "--text",
                           arg("На терминале откройте: Настройки → Панель администратора →\n"
                               "Защита интеграции → «Настроить доступ».\n"
                               "Когда появится запрос от кассы — нажмите «Разрешить»."))
        probe.expect("job")
        wait = probe.window(lambda w: control(w, cls="Static", index=1)["text"] != "")
        self.assertIsNone(control(wait, cls="Button"))
        self.assertEqual(control(wait, cls="Static", index=1)["text"].count("\r\n"), 2)
        self.assertTrue(control(wait, cls="Static", index=0)["style"] & SS_NOPREFIX)
        screenshot("wait-window.png", wait["rect"])

        self.assertTrue(probe.window()["foreground"])
        for key in ("Return", "Escape", "space"):
            press(key)
        time.sleep(0.5)
        self.assertFalse(probe.request("box", "box")["found"])
        self.assertTrue(probe.window()["found"])
        probe.finish()
        self.assertFalse(probe.expect("ended")["cancelled"])
        self.assertTrue(probe.expect("returned")["windowGone"])
        self.assertEqual(probe.end(), 0)

    def test_host_window_disabled_before_stays_disabled(self):
        probe = self.probe("wait", "--owner", "disabled")
        self.assertFalse(probe.expect("job")["hostEnabled"])
        self.assertTrue(probe.window()["ownedByHost"])
        probe.finish()
        probe.expect("ended")
        returned = probe.expect("returned")
        self.assertFalse(returned["hostEnabled"])
        self.assertTrue(returned["windowGone"])
        self.assertEqual(probe.end(), 0)

    def test_quit_during_the_wait_reaches_the_caller_afterwards(self):
        probe = self.probe("wait", "--quit", "42")
        probe.expect("job")
        # The quit message must not end the wait: the window stays until the job ends.
        time.sleep(0.5)
        self.assertTrue(probe.window()["found"])
        probe.finish()
        probe.expect("ended")
        self.assertTrue(probe.expect("returned")["windowGone"])
        self.assertEqual(probe.expect("quit"), {"event": "quit", "seen": True, "code": 42})
        self.assertEqual(probe.end(), 0)

    def test_job_that_throws_leaves_the_host_running(self):
        probe = self.probe("wait", "--throw")
        probe.expect("job")
        probe.finish()
        probe.expect("ended")
        self.assertEqual(probe.expect("returned"), {"event": "returned", "hostEnabled": True,
                                                    "hostForeground": True, "windowGone": True})
        self.assertEqual(probe.end(), 0)

    def test_hidden_wait_runs_the_job_on_the_calling_thread(self):
        probe = self.probe("wait", "--hidden")
        job = probe.expect("job")
        self.assertFalse(job["onWorker"])
        self.assertFalse(job["windowFound"])
        self.assertTrue(job["hostEnabled"])
        self.assertFalse(probe.expect("ended")["cancelled"])
        self.assertEqual(probe.end(), 0)


class MessageBoxTest(WindowTestCase):
    def test_question_enter_answers_no_and_yes_answers_yes(self):
        question = "Вернуть оплату 1 500 тг по чеку 17?\nОплата найдена в журнале."
        for answer, yes in (("Return", False), ("yes", True)):
            with self.subTest(answer=answer):
                probe = self.probe("ask", arg(question))
                box = probe.box()
                self.assertEqual(box["title"], PRODUCT_TITLE)
                self.assertEqual(box["text"], question)
                self.assertEqual(box["icon"], "question")
                self.assertTrue(box["ownedByHost"])
                self.assertEqual([b["id"] for b in box["controls"] if b["class"] == "Button"], [IDYES, IDNO])
                self.assertTrue(control(box, control_id=IDNO)["style"] & BS_DEFPUSHBUTTON)
                if answer == "Return":
                    press("Return")
                else:
                    click(control(box, control_id=IDYES)["rect"])
                self.assertEqual(probe.expect("answer")["yes"], yes)
                self.assertEqual(probe.end(), 0)

    def test_notice_has_one_button_and_the_icon_asked_for(self):
        for warning, icon, shot in ((True, "warning", "notice-warning.png"),
                                    (False, "information", "notice.png")):
            with self.subTest(icon=icon):
                text = ("Нет связи с терминалом 192.168.1.10:8080.\nПроверьте сеть." if warning else
                        "Касса «Kassa1» зарегистрирована на терминале Orvela.\nТерминал ID: 00012345")
                probe = self.probe("notice", arg(text), *(["--warning"] if warning else []))
                box = probe.box()
                self.assertEqual(box["title"], PRODUCT_TITLE)
                self.assertEqual(box["text"], text)
                self.assertEqual(box["icon"], icon)
                self.assertEqual([b["id"] for b in box["controls"] if b["class"] == "Button"], [IDOK])
                screenshot(shot, box["rect"])
                press("Return")
                probe.expect("closed")
                self.assertEqual(probe.end(), 0)


class AboutWindowTest(WindowTestCase):
    def test_opens_with_the_instruction_and_closes_three_ways(self):
        ways = (("button", ""), ("Escape", "192.168.1.10"), ("close box", ""))
        for way, address in ways:
            with self.subTest(close=way):
                probe = self.probe("about", *(["--address", arg(address)] if address else []))
                about = probe.window()
                self.assertEqual(about["class"], "OrvelaPOS1CAboutWindow")
                self.assertEqual(about["title"], "О драйвере — " + PRODUCT_TITLE)
                self.assertEqual(size(about["rect"]), (860, 660))
                self.assertTrue(about["ownedByHost"])
                self.assertFalse(about["hostEnabled"])
                self.assertEqual(about["style"] & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU)
                self.assertTrue(about["exStyle"] & WS_EX_DLGMODALFRAME)
                status = control(about, cls="Static")["text"]
                self.assertEqual(status, "" if address else
                                 "Терминал не настроен: укажите IP-адрес и зарегистрируйте кассу")
                self.assertEqual((about["tabCount"], about["tabCaption"]), (1, "Инструкция"))
                text = control(about, control_id=2002)["text"]
                self.assertTrue(text.startswith("ПОДКЛЮЧЕНИЕ ТЕРМИНАЛА ORVELA SMART POS К 1С\r\n\r\n1. "))
                self.assertNotIn("\n", text.replace("\r\n", ""))
                self.assertEqual((about["firstVisibleLine"], about["selectionStart"], about["selectionEnd"]),
                                 (0, 0, 0))
                if way == "button":
                    screenshot("about-window.png", about["rect"])
                    close = control(about, control_id=2006)
                    self.assertEqual(close["text"], "Закрыть")
                    click(close["rect"])
                elif way == "Escape":
                    press("Escape")
                else:
                    desktop.click_at(*about["closeBox"])
                self.assertEqual(probe.expect("returned"), {"event": "returned", "hostEnabled": True,
                                                            "hostForeground": True, "windowGone": True})
                self.assertEqual(probe.end(), 0)


class HighDpiTest(WindowTestCase):
    """At 144 dots per inch every size is one and a half times its 96-dpi value."""

    def setUp(self):
        desktop.prefix.set_dpi(144)
        self.addCleanup(desktop.prefix.set_dpi, 96)

    def test_windows_scale_by_one_and_a_half(self):
        probe = self.probe("wait")
        self.assertEqual(probe.ready["dpi"], 144)
        probe.expect("job")
        self.assertEqual(size(probe.window()["rect"]), (780, 510))
        probe.finish()
        probe.expect("ended")
        probe.expect("returned")
        self.assertEqual(probe.end(), 0)

        # 1290 by 990 does not fit a screen 960 high: the height shrinks, the width does not.
        probe = self.probe("about")
        about = probe.window()
        left = (SCREEN[0] - 1290) // 2
        self.assertEqual(about["rect"], [left, 0, left + 1290, SCREEN[1]])
        press("Escape")
        probe.expect("returned")
        self.assertEqual(probe.end(), 0)


if __name__ == "__main__":
    unittest.main()
