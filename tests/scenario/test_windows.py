"""What the cashier sees, for real: the Windows build's wait window, message boxes and about
window under Wine on a virtual X display, pressed with real mouse and keyboard input.

window_probe (tests/windows) plays the host: it opens one window from its own active window
and reports what it finds of it. The module runs its own Xvfb and its own Wine prefix, so
that Wine's desktop process starts on that display and detached from any output pipe, and
the screen's dots per inch can be changed without touching other tests. Screenshots of what
the cashier sees go to docs/screenshots (ORVELA_SCREENSHOTS names another folder).

Runs with the Windows build only, when ORVELA_WINDOW_PROBE names the probe.
"""
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import WINDOWS

PROBE = os.environ.get("ORVELA_WINDOW_PROBE", "")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHOTS = os.environ.get("ORVELA_SCREENSHOTS") or os.path.join(ROOT, "docs", "screenshots")
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
SCREEN = (1280, 960)

PRODUCT_TITLE = "Orvela Pay Smart POS для 1С"
STOP_QUESTION = "Прервать ожидание оплаты?\nЕсли клиент уже оплатил, операция будет проверена позже."
IDOK, IDYES, IDNO, BS_DEFPUSHBUTTON, SS_NOPREFIX = 1, 6, 7, 0x1, 0x80
WS_CAPTION, WS_SYSMENU, WS_EX_DLGMODALFRAME = 0xC00000, 0x80000, 0x1

display = None
prefix = None


class Display:
    """A private Xvfb; the server picks a free display number itself."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-dpi", "96", "-nolisten", "tcp"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class WinePrefix:
    """A fresh prefix whose services run on the display, detached from our pipes."""

    def __init__(self, display_name):
        self.path = tempfile.mkdtemp(prefix="orvela-windows-wine-")
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.path, DISPLAY=display_name, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8")
        emulator = os.environ.get("ORVELA_EMULATOR") or os.path.join(ROOT, "tools", "wine-run")
        self.wine = [emulator]
        self.quiet([*self.wine, "wineboot", "--init"])
        self.quiet([WINESERVER, "-w"])
        self.quiet([WINESERVER, "-p"])
        # Wine draws captions itself: there is no window manager to draw them.
        self.set_value(r"HKCU\Software\Wine\X11 Driver", "Decorated", "REG_SZ", "N")
        # Segoe UI is not on Linux; the stand-in Wine picks by itself lacks the tenge sign.
        self.set_value(r"HKCU\Software\Wine\Fonts\Replacements", "Segoe UI", "REG_SZ", "DejaVu Sans")
        self.quiet([*self.wine, PROBE, "warmup"])

    def quiet(self, command):
        subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)

    def set_value(self, key, name, kind, data):
        self.quiet([*self.wine, "reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"])

    def set_dpi(self, dpi):
        self.set_value(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(dpi))

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.path, ignore_errors=True)


def setUpModule():
    global display, prefix
    if not WINDOWS or not PROBE:
        raise unittest.SkipTest("the Win32 windows are driven with the Windows build's window_probe")
    missing = [t for t in ("Xvfb", "xdotool", "xwininfo", "import") if not shutil.which(t)]
    if missing:
        raise RuntimeError("missing tools: " + " ".join(missing))
    display = Display()
    try:
        prefix = WinePrefix(display.name)
    except BaseException:
        display.stop()
        raise


def tearDownModule():
    if prefix:
        prefix.stop()
    if display:
        display.stop()


def x(*command):
    """Runs an X tool on the private display and returns its output."""
    return subprocess.run(command, env=prefix.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=True, timeout=30).stdout.decode()


def click(rect):
    x("xdotool", "mousemove", str((rect[0] + rect[2]) // 2), str((rect[1] + rect[3]) // 2), "click", "1")


def press(key):
    x("xdotool", "key", key)


def screenshot(name, *rects, margin=16):
    """Saves the part of the screen that holds the windows, as PNG without time stamps."""
    left = max(0, min(r[0] for r in rects) - margin)
    top = max(0, min(r[1] for r in rects) - margin)
    right = min(SCREEN[0], max(r[2] for r in rects) + margin)
    bottom = min(SCREEN[1], max(r[3] for r in rects) + margin)
    os.makedirs(SHOTS, exist_ok=True)
    time.sleep(0.3)  # let the last paint reach the screen
    x("import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
      "-strip", "-define", "png:exclude-chunks=date,time", os.path.join(SHOTS, name))


def x_window(title):
    """Geometry and state of the X window with the title, as xwininfo tells them."""
    ids = x("xdotool", "search", "--name", "^" + title + "$").split()
    for wid in ids:
        info = x("xwininfo", "-id", wid)
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        if fields.get("Map State") == "IsViewable":
            return {"left": int(fields["Absolute upper-left X"]), "top": int(fields["Absolute upper-left Y"]),
                    "width": int(fields["Width"]), "height": int(fields["Height"])}
    return None


def arg(text):
    return urllib.parse.quote(text)


def size(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


def control(window, control_id=None, cls=None, index=0):
    found = [c for c in window["controls"]
             if (control_id is None or c["id"] == control_id) and (cls is None or c["class"] == cls)]
    return found[index] if len(found) > index else None


class Probe:
    """One run of window_probe: its events in order, and requests while a window is up."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([*prefix.wine, PROBE, *args], env=prefix.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.expect("ready")

    def _read(self):
        for line in self.proc.stdout:
            if line.strip():
                self.events.put(json.loads(line.decode()))
        self.events.put(None)

    def next(self, timeout=20):
        try:
            event = self.events.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no event from the probe within {timeout} s")
        if event is None:
            raise AssertionError("the probe ended early")
        return event

    def expect(self, name, timeout=20):
        event = self.next(timeout)
        if event["event"] != name:
            raise AssertionError(f"expected {name}, got {event}")
        return event

    def quiet_for(self, seconds):
        """True when the probe reports nothing for that long."""
        try:
            event = self.events.get(timeout=seconds)
        except queue.Empty:
            return True
        self.events.put(event)
        return False

    def request(self, what, answer):
        self.proc.stdin.write((what + "\n").encode())
        self.proc.stdin.flush()
        return self.expect(answer)

    def wait_for(self, what, answer, condition, timeout=10):
        """Asks again until the answer meets the condition; the last answer."""
        until = time.monotonic() + timeout
        while True:
            reply = self.request(what, answer)
            if condition(reply) or time.monotonic() > until:
                return reply
            time.sleep(0.1)

    def window(self, condition=lambda w: True):
        return self.wait_for("report", "window", lambda w: w["found"] and condition(w))

    def box(self):
        return self.wait_for("box", "box", lambda b: b["found"])

    def no_box(self):
        return self.wait_for("box", "box", lambda b: not b["found"])

    def finish(self):
        self.request("finish", "finishing")

    def end(self):
        try:
            return self.proc.wait(timeout=30)
        finally:
            self.proc.stdin.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class WindowTestCase(unittest.TestCase):
    def probe(self, *args):
        probe = Probe(*args)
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
        seen = x_window("Orvela Smart POS")
        self.assertEqual((seen["left"], seen["top"], seen["width"], seen["height"]),
                         (wait["rect"][0], wait["rect"][1], 520, 340))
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
                    box_x, box_y = about["closeBox"]
                    x("xdotool", "mousemove", str(box_x), str(box_y), "click", "1")
                self.assertEqual(probe.expect("returned"), {"event": "returned", "hostEnabled": True,
                                                            "hostForeground": True, "windowGone": True})
                self.assertEqual(probe.end(), 0)


class HighDpiTest(WindowTestCase):
    """At 144 dots per inch every size is one and a half times its 96-dpi value."""

    def setUp(self):
        prefix.set_dpi(144)
        self.addCleanup(prefix.set_dpi, 96)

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
