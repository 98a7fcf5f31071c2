"""The simulator's page in a real browser (headless Chromium over the DevTools protocol), with
the driver on the other side through orvela-host: a person registers the cash register and takes
a payment by clicking on the terminal's screen, faults clicked on the page reach the driver, and
texts from outside show as text. Screenshots of the page go to build/screenshots
(ORVELA_SCREENSHOTS names another folder, such as docs/screenshots).

Runs with the Linux builds, not under Wine; needs Debian's chromium, which ./run installs.
"""
import json
import os
import subprocess
import tempfile
import threading
import unittest

from browser import Browser, find_chromium
from harness import WINDOWS, Host, run_program, screenshot_path
from simulator import start_simulator

KEY_CHANGED = "Сертификат терминала Orvela (127.0.0.1:{}) изменился — запрос не отправлен."

browser = None


def setUpModule():
    global browser
    if WINDOWS:
        raise unittest.SkipTest("the page is tested with the native build only")
    if not find_chromium():
        raise unittest.SkipTest("chromium is not installed (./run test installs it)")
    browser = Browser().start()


def tearDownModule():
    if browser:
        browser.close()


def view():
    return browser.evaluate("document.getElementById('screen').dataset.view")


def wait_for_view(name):
    browser.wait_for(f"document.getElementById('screen').dataset.view === {json.dumps(name)}")


class PageTestCase(unittest.TestCase):
    manual = False

    def setUp(self):
        self.sim = start_simulator(self, args=["--manual"] if self.manual else [])
        self.host = Host()
        self.addCleanup(self.host.close)
        self.where = ["--address", self.sim.address, "--port", str(self.sim.port), "--no-window"]
        browser.open("about:blank")  # the last test's page stops asking its simulator
        browser.errors.clear()
        browser.open(self.sim.page_url)
        browser.wait_for("document.getElementById('link').classList.contains('live')")

    def tearDown(self):
        self.assertEqual(browser.errors, [], "errors in the page")

    def verb(self, *args):
        """Runs an orvela-host verb to its end: (exit status, output)."""
        status, out, _ = run_program(self.host.command(*self.where, *args), self.host.env, merge=True)
        return status, out.decode()

    def verb_in_background(self, *args):
        """Starts a verb that waits for the person at the terminal; the function returned
        waits for its end and gives (exit status, output). A test that fails meanwhile ends
        the verb instead of waiting out the driver's time-outs."""
        output = tempfile.TemporaryFile()
        process = subprocess.Popen(self.host.command(*self.where, *args), env=self.host.env,
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        self.addCleanup(output.close)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))

        def join():
            try:
                process.wait(120)
            except subprocess.TimeoutExpired:
                self.fail(f"orvela-host {' '.join(args)} did not end")
            output.seek(0)
            return process.returncode, output.read().decode()
        return join

    def shot(self, name, selector=None, margin=0):
        browser.screenshot(screenshot_path(name), selector, margin)


class ManualModeTest(PageTestCase):
    manual = True

    def test_a_person_registers_the_cash_register_and_takes_a_card_payment(self):
        wait_for_view("idle")
        self.assertEqual((browser.text("#idle-terminal"), browser.text("#idle-serial")),
                         ("OSP00001", "SP24A0001234"))
        self.shot("simulator-idle.png", ".bezel", 8)

        registered = self.verb_in_background("register")
        wait_for_view("registration")
        # The request held while the person decides is waiting, then shows its reply.
        register_row = ("[...document.querySelectorAll('#requests tr')]"
                        ".find(tr => tr.cells[2].textContent === '/v2/register').cells[3].textContent")
        browser.wait_for(register_row + " === 'waiting'")
        self.assertEqual(browser.text("#registration-question"),
                         "Разрешить регистрацию кассы «Kassa1»?")
        self.shot("simulator-registration.png", ".bezel", 8)
        browser.click("#allow")
        status, out = registered()
        self.assertEqual(status, 0, out)
        wait_for_view("result")
        self.assertEqual(browser.text("#result-title"), "КАССА ЗАРЕГИСТРИРОВАНА")
        browser.wait_for(register_row + " === '200'")

        paid = self.verb_in_background("pay", "1500")
        wait_for_view("operation")
        self.assertEqual([browser.text(s) for s in ("#operation-kind", "#operation-amount",
                                                    "#operation-method", "#operation-cashbox")],
                         ["Оплата", "1\u00a0500\u00a0₸", "Способ оплаты выбирает покупатель",
                          "Касса «Kassa1»"])
        browser.wait_for("document.querySelectorAll('#requests tr').length >= 3")
        self.shot("simulator-payment.png", ".bezel", 8)
        self.shot("simulator-page.png")
        browser.click("[data-choice=card]")
        status, out = paid()
        self.assertEqual(status, 0, out)
        operation = self.sim.operations()[-1]
        self.assertEqual((operation["status"], operation["method"]), ("success", "card"))
        self.assertIn("RRN: " + operation["transactionId"], out)
        wait_for_view("result")
        self.assertEqual((browser.text("#result-title"), browser.text("#result-note")),
                         ("ОДОБРЕНО", "RRN " + operation["transactionId"]))
        self.shot("simulator-result.png", ".bezel", 8)

        # The lists show what happened: the payment, and the driver's requests with their times.
        browser.wait_for("document.querySelector('#operations .status').textContent === 'success'")
        paths = browser.evaluate("[...document.querySelectorAll('#requests tr')]"
                                 ".map(tr => tr.cells[2].textContent)")
        self.assertIn("/v2/register", paths)
        self.assertIn("/v2/payment", paths)
        self.assertIn("/v2/status", paths)

    def test_the_customer_chooses_how_the_operation_ends(self):
        registering = self.verb_in_background("register")
        wait_for_view("registration")
        browser.click("#allow")
        self.assertEqual(registering()[0], 0)

        cases = [("[data-choice=qr]", 0, "ОДОБРЕНО", "qr"),
                 ("[data-choice=decline]", 1, "ОТКЛОНЕНО", "card"),
                 ("[data-choice=cancel]", 1, "ОТМЕНЕНО", "card")]
        for button, exit_status, title, method in cases:
            with self.subTest(button=button):
                paying = self.verb_in_background("pay", "700")
                wait_for_view("operation")
                browser.click(button)
                status, out = paying()
                self.assertEqual(status, exit_status, out)
                wait_for_view("result")
                self.assertEqual(browser.text("#result-title"), title)
                self.assertEqual(self.sim.operations()[-1]["method"], method)
                browser.click("#result-done")
                wait_for_view("idle")

    def test_texts_from_outside_show_as_text(self):
        name = '<img src=x onerror="document.title=\'taken\'">'
        answer = {}
        asking = threading.Thread(target=lambda: answer.setdefault(
            "reply", self.sim.get("/v2/register", [("name", name)], timeout=30)))
        asking.start()
        self.addCleanup(asking.join, 30)
        self.sim.get("/v2/<script>document.title='taken'</script>")
        wait_for_view("registration")
        self.assertEqual(browser.text("#registration-question"),
                         f"Разрешить регистрацию кассы «{name}»?")
        browser.wait_for("[...document.querySelectorAll('#requests td')]"
                         ".some(td => td.textContent.includes('<script>'))")
        self.assertEqual(browser.evaluate("document.querySelectorAll('body img, body script').length"), 0)
        self.assertNotEqual(browser.evaluate("document.title"), "taken")
        browser.click("#deny")
        asking.join(10)
        self.assertEqual(answer["reply"].status_code, 105)
        wait_for_view("result")
        self.assertEqual(browser.text("#result-title"), "РЕГИСТРАЦИЯ ЗАПРЕЩЕНА")


class FaultMenuTest(PageTestCase):
    def test_faults_clicked_on_the_page_reach_the_driver(self):
        self.assertEqual(self.verb("register")[0], 0)

        browser.click("#fault-500")
        browser.wait_for("document.getElementById('faults-queued').textContent.includes('http500')")
        self.assertEqual(browser.text("#notice"), "The next reply will be HTTP 500.")
        status, out = self.verb("test")
        self.assertEqual(status, 1, out)
        self.assertEqual(self.sim.requests()[-1]["fault"], "http500")
        self.assertIn("500", out)
        # The fault is spent: what it would do is no longer said.
        browser.wait_for("document.getElementById('faults-queued').textContent === 'No fault queued.'")
        browser.wait_for("document.getElementById('notice').textContent === ''")

        browser.click("#fault-expire")
        browser.wait_for("document.getElementById('notice').textContent === 'Access tokens expired: 1.'")
        self.assertEqual(self.verb("test")[0], 0, "the driver refreshes an expired token")
        self.assertEqual([r["auth"] for r in self.sim.requests()[-3:]], ["expired", None, "ok"])

        old_key = self.sim.public_key_sha256
        browser.click("#fault-key")
        browser.wait_for("document.getElementById('notice').textContent.startsWith('New key')")
        self.assertNotEqual(self.sim.state()["publicKeySha256"], old_key)
        before = len(self.sim.requests())
        status, out = self.verb("test")
        self.assertEqual(status, 1, out)
        self.assertIn(KEY_CHANGED.format(self.sim.port), out)
        self.assertEqual(len(self.sim.requests()), before, "the driver sent nothing to another key")

    def test_each_fault_button_queues_its_fault(self):
        # What each of the other buttons asks of the simulator; the driver's answers to these
        # faults are the fault scenarios' matter.
        cases = [("#fault-lost", {"kind": "drop", "process": True}),
                 ("#fault-late", {"kind": "delay", "process": True, "delayMs": 20000}),
                 ("#fault-garbage", {"kind": "not-json", "process": False})]
        for button, fault in cases:
            with self.subTest(button):
                browser.click(button)
                browser.wait_for("!document.getElementById('faults-clear').hidden")
                self.assertEqual(self.sim.state()["faults"], [dict(fault, count=1)])
                browser.click("#faults-clear")
                browser.wait_for("document.getElementById('faults-queued').textContent"
                                 " === 'No fault queued.'")
                self.assertEqual(self.sim.state()["faults"], [])

        self.assertEqual(self.verb("register")[0], 0)
        self.assertEqual(self.verb("pay", "700")[0], 0)
        browser.click("#fault-forget")
        browser.wait_for("document.getElementById('notice').textContent"
                         " === 'Operations forgotten: 1.'")
        self.assertEqual(self.sim.operations(), [])

    def test_the_switch_turns_manual_mode_on_and_off(self):
        wait_for_view("idle")
        # Drawn in its state at once, not slid into it, then sliding on each change.
        browser.wait_for("!document.body.classList.contains('first-paint')")
        self.assertFalse(browser.evaluate("document.getElementById('manual').checked"))
        for manual in (True, False):
            browser.click(".switch .slider")
            # The badge on the screen follows the simulator's answer, not the click.
            browser.wait_for(f"document.getElementById('idle-mode').hidden === {json.dumps(not manual)}")
            self.assertIs(self.sim.state()["config"]["manual"], manual)
            self.assertIs(browser.evaluate("document.getElementById('manual').checked"), manual)


if __name__ == "__main__":
    unittest.main()
