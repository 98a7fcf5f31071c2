"""Tests of orvela-terminal itself, over real TLS, as the driver and the later scenarios see it.

They run once, with the native build (ORVELA_PLATFORM=posix); the simulator is the same binary
for the Windows scenarios.
"""

import base64
import hashlib
import http.client
import json
import os
import socket
import ssl
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

if os.environ.get("ORVELA_PLATFORM") != "posix":
    raise unittest.SkipTest("the simulator is tested with the native build only")

from simulator import ControlError, Simulator  # noqa: E402

TERMINAL_ID = "OSP00001"


class SimulatorTestCase(unittest.TestCase):
    """One simulator for the class, reset before every test."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.sim.start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.reset()

    def register(self, name="Kassa1"):
        data = self.sim.register(name)
        self.token = data["accessToken"]
        return data

    def call(self, path, params=None, token=None, terminal_id=None, timeout=10):
        return self.sim.authorised(path, params, token or self.token, terminal_id, timeout)

    def pay(self, amount=1500, own="false"):
        return self.call("/v2/payment", [("amount", amount), ("owncheque", own)])

    def refund(self, method, amount, transaction_id):
        return self.call("/v2/refund", [("method", method), ("amount", amount),
                                        ("transactionId", transaction_id),
                                        ("owncheque", "false")])

    def status(self, process_id, path="/v2/status"):
        return self.call(path, [("processId", process_id)])

    def paid(self, amount=1500, method="card"):
        """A successful payment's final record."""
        self.sim.next_operation(method=method, duration_ms=0)
        reply = self.pay(amount)
        self.assertEqual(reply.status_code, 0, reply)
        return self.status(reply.data["processId"]).data

    def assertTerminalError(self, reply, http_status, status_code, message=None):
        self.assertEqual((reply.status, reply.status_code), (http_status, status_code), reply)
        self.assertTrue(reply.error_text, reply)
        if message is not None:
            self.assertEqual(reply.data.get("message"), message, reply)


class TlsTest(SimulatorTestCase):
    def test_speaks_tls_1_2_with_the_certificate_it_wrote_out(self):
        with socket.create_connection(("127.0.0.1", self.sim.port)) as raw:
            with self.sim.ssl_context().wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                self.assertEqual(tls.version(), "TLSv1.2")
                served = tls.getpeercert(binary_form=True)
        self.assertEqual(hashlib.sha256(served).hexdigest(), self.sim.cert_sha256)
        with open(self.sim.public_key_path) as f:
            pem = "".join(line for line in f if not line.startswith("-----"))
        der = base64.b64decode(pem)
        self.assertEqual(hashlib.sha256(der).hexdigest(), self.sim.public_key_sha256)

        tls13 = self.sim.ssl_context(minimum=ssl.TLSVersion.TLSv1_3)
        with socket.create_connection(("127.0.0.1", self.sim.port)) as raw:
            with self.assertRaises(ssl.SSLError):
                tls13.wrap_socket(raw, server_hostname="127.0.0.1")

    def test_each_start_makes_a_fresh_key(self):
        with Simulator() as other:
            self.assertNotEqual(other.public_key_sha256, self.sim.public_key_sha256)

    def test_a_new_key_on_request(self):
        with Simulator() as other:
            old_key, old_cert = other.public_key_sha256, other.cert_sha256
            trusting_the_old = other.ssl_context()
            renewed = other.renew_key()
            self.assertNotIn(old_key, (renewed["publicKeySha256"], other.state()["publicKeySha256"]))
            self.assertNotEqual(renewed["certSha256"], old_cert)
            with socket.create_connection(("127.0.0.1", other.port)) as raw:
                with other.ssl_context().wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                    served = tls.getpeercert(binary_form=True)
            self.assertEqual(hashlib.sha256(served).hexdigest(), renewed["certSha256"])
            with socket.create_connection(("127.0.0.1", other.port)) as raw:
                with self.assertRaises(ssl.SSLError):
                    trusting_the_old.wrap_socket(raw, server_hostname="127.0.0.1")
            self.assertIn("new key: certificate SHA-256 " + renewed["certSha256"], other.log_text())

    def test_stops_when_its_standard_input_closes(self):
        other = Simulator().start()
        try:
            other.process.stdin.close()
            other.process.wait(5)
            self.assertEqual(other.process.returncode, 0)
        finally:
            other.stop()


class RegistrationTest(SimulatorTestCase):
    def register_in_background(self, name="Kassa1"):
        result = {}
        thread = threading.Thread(
            target=lambda: result.setdefault("reply", self.sim.get("/v2/register",
                                                                   [("name", name)], timeout=30)))
        thread.start()
        self.addCleanup(thread.join, 30)
        return thread, result

    def test_request_is_held_until_the_operator_approves(self):
        self.sim.configure(approveAfterMs=-1, tokenLifetimeS=7200)
        thread, result = self.register_in_background("Касса 1")
        pending = self.sim.wait_for_pending("Касса 1")
        self.assertEqual(len(pending), 1)
        time.sleep(0.3)
        self.assertTrue(thread.is_alive(), "answered before approval")
        self.assertEqual(self.sim.approve(), 1)
        thread.join(10)
        reply = result["reply"]
        self.assertEqual((reply.status, reply.status_code, reply.error_text), (200, 0, ""))
        data = reply.data
        self.assertRegex(data["accessToken"], r"^[0-9a-f]{48}$")
        self.assertRegex(data["refreshToken"], r"^[0-9a-f]{48}$")
        expires = time.mktime(time.strptime(data["expirationDate"], "%Y-%m-%d %H:%M:%S"))
        self.assertAlmostEqual(expires, time.time() + 7200, delta=5)
        self.assertEqual(self.sim.registrations()["pending"], [])

    def test_automatic_approval_follows_the_simulated_clock(self):
        self.sim.configure(approveAfterMs=60000)
        thread, result = self.register_in_background()
        self.sim.wait_for_pending()
        self.sim.advance(60000)
        thread.join(10)
        self.assertEqual(result["reply"].status_code, 0)

    def test_expiration_date_forms(self):
        forms = {"iso": "%Y-%m-%d %H:%M:%S", "dotted": "%d.%m.%Y %H:%M:%S"}
        for form in ("iso", "dotted", "none"):
            with self.subTest(form=form):
                self.sim.configure(dateForm=form, tokenLifetimeS=3600)
                data = self.register()
                if form == "none":
                    self.assertNotIn("expirationDate", data)
                    continue
                expires = time.mktime(time.strptime(data["expirationDate"], forms[form]))
                self.assertAlmostEqual(expires, time.time() + 3600, delta=5)

    def test_declined_or_unconfirmed_registration_is_an_error(self):
        self.sim.configure(approveAfterMs=-1, registrationLimitMs=120000)
        thread, result = self.register_in_background()
        self.sim.wait_for_pending()
        self.assertEqual(self.sim.deny(), 1)
        thread.join(10)
        self.assertTerminalError(result["reply"], 400, 105)

        thread, result = self.register_in_background()
        self.sim.wait_for_pending()
        self.sim.advance(120000)
        thread.join(10)
        self.assertTerminalError(result["reply"], 400, 105)
        self.assertEqual(self.sim.registrations()["registrations"], [])

    def test_request_of_a_client_that_left_is_dropped(self):
        self.sim.configure(approveAfterMs=-1)
        raw = socket.create_connection(("127.0.0.1", self.sim.port))
        tls = self.sim.ssl_context().wrap_socket(raw, server_hostname="127.0.0.1")
        tls.sendall(b"GET /v2/register?name=Gone HTTP/1.1\r\nHost: x\r\n\r\n")
        self.sim.wait_for_pending("Gone")
        tls.close()
        deadline = time.monotonic() + 5
        while self.sim.registrations()["pending"] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.sim.registrations()["pending"], [])
        self.assertEqual(self.sim.approve(), 0)

    def test_name_is_required(self):
        for params in ([], [("name", "")], [("name", "x" * 101)]):
            with self.subTest(params=params):
                reply = self.sim.get("/v2/register", params)
                self.assertTerminalError(reply, 400, 100, "name")


class TokenTest(SimulatorTestCase):
    def test_access_token_checks(self):
        self.register()
        device = "/v2/deviceinfo"
        cases = [
            ("no token", lambda: self.sim.authorised(device), 401, 102, "missing"),
            ("unknown token", lambda: self.call(device, token="f" * 48), 401, 102, "unknown"),
            ("other terminal", lambda: self.call(device, terminal_id="OSP99999"), 403, 103,
             "wrong-terminal"),
            ("this terminal", lambda: self.call(device, terminal_id=TERMINAL_ID), 200, 0, "ok"),
            ("no terminal id", lambda: self.call(device), 200, 0, "ok"),
        ]
        for name, request, http_status, status_code, verdict in cases:
            with self.subTest(name):
                reply = request()
                self.assertEqual((reply.status, reply.status_code), (http_status, status_code))
                self.assertEqual(self.sim.requests()[-1]["auth"], verdict)
        self.assertEqual(self.call(device).data,
                         {"terminalId": TERMINAL_ID, "posNum": "1", "serialNum": "SP24A0001234",
                          "model": "Orvela Smart POS"})

    def test_tokens_expire(self):
        self.register()
        self.sim.expire_tokens()
        self.assertEqual(self.call("/v2/deviceinfo").status, 401)
        self.assertEqual(self.sim.requests()[-1]["auth"], "expired")

        self.sim.reset()
        self.sim.configure(tokenLifetimeS=3600)
        self.register()
        self.sim.advance(3599000)
        self.assertEqual(self.call("/v2/deviceinfo").status, 200)
        self.sim.advance(2000)
        self.assertEqual(self.call("/v2/deviceinfo").status, 401)

    def test_revoke_issues_a_fresh_access_token(self):
        first = self.register("Касса 1")
        reply = self.sim.get("/v2/revoke", [("name", "Касса 1"),
                                            ("refreshToken", first["refreshToken"])])
        self.assertEqual(reply.status_code, 0, reply)
        self.assertEqual(set(reply.data), {"accessToken", "expirationDate"})
        self.assertNotEqual(reply.data["accessToken"], first["accessToken"])
        self.assertEqual(self.call("/v2/deviceinfo", token=first["accessToken"]).status, 401)
        self.assertEqual(self.call("/v2/deviceinfo", token=reply.data["accessToken"]).status, 200)

        refused = [("Касса 2", first["refreshToken"]), ("Касса 1", first["accessToken"])]
        for name, refresh in refused:
            with self.subTest(name=name):
                reply = self.sim.get("/v2/revoke", [("name", name), ("refreshToken", refresh)])
                self.assertTerminalError(reply, 401, 104)

    def test_rotated_refresh_token_replaces_the_old_one(self):
        self.sim.configure(rotateRefresh=True)
        first = self.register()
        reply = self.sim.get("/v2/revoke", [("name", "Kassa1"),
                                            ("refreshToken", first["refreshToken"])])
        second = reply.data["refreshToken"]
        self.assertNotEqual(second, first["refreshToken"])
        again = self.sim.get("/v2/revoke", [("name", "Kassa1"),
                                            ("refreshToken", first["refreshToken"])])
        self.assertEqual(again.status, 401)

    def test_revoked_by_the_operator(self):
        data = self.register()
        self.sim.revoke_tokens(refresh=False)
        self.assertEqual(self.call("/v2/deviceinfo").status, 401)
        refreshed = self.sim.get("/v2/revoke", [("name", "Kassa1"),
                                                ("refreshToken", data["refreshToken"])])
        self.assertEqual(refreshed.status, 200)

        self.sim.revoke_tokens()
        refreshed = self.sim.get("/v2/revoke", [("name", "Kassa1"),
                                                ("refreshToken", data["refreshToken"])])
        self.assertEqual(refreshed.status, 401)


class OperationTest(SimulatorTestCase):
    def setUp(self):
        super().setUp()
        self.register()
        self.sim.freeze_clock()  # stages follow advance() only, however slow the machine

    def follow(self, process_id, step_ms, steps):
        """Sub-statuses seen while the clock moves on, and the final record."""
        seen = []
        for _ in range(steps):
            data = self.status(process_id).data
            if data["status"] != "wait":
                return seen, data
            seen.append(data["subStatus"])
            self.sim.advance(step_ms)
        return seen, self.status(process_id).data

    def test_payment_goes_through_wait_to_a_receipt(self):
        stages = {
            "card": ["Initialize", "WaitUser", "ProcessingCard", "WaitForPinCode"],
            "qr": ["Initialize", "WaitUser", "WaitForQrConfirmation"],
            "handvi": ["Initialize", "WaitUser"],
        }
        for method, expected in stages.items():
            with self.subTest(method=method):
                self.sim.next_operation(method=method, duration_ms=1200)
                reply = self.pay(1500)
                self.assertEqual((reply.status, reply.status_code), (200, 0))
                process_id = reply.data["processId"]
                seen, final = self.follow(process_id, 1200 // len(expected), 10)
                self.assertEqual(seen, expected)
                self.assertEqual((final["status"], final["processId"]), ("success", process_id))
                cheque = final["chequeInfo"]
                self.assertEqual((cheque["method"], cheque["type"], cheque["amount"]),
                                 (method, "payment", "1500 ₸"))
                self.assertEqual((cheque["terminalId"], cheque["status"]),
                                 (TERMINAL_ID, "ОДОБРЕНО"))
                self.assertRegex(cheque["date"], r"^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$")
                for member in ("storeName", "city", "address", "bin"):
                    self.assertTrue(cheque[member])
                if method == "card":
                    self.assertRegex(cheque["rrn"], r"^\d{12}$")
                    self.assertRegex(cheque["cardMask"], r"^\d{6}\*{6}\d{4}$")
                    self.assertRegex(cheque["authorizationCode"], r"^[0-9A-Z]{6}$")
                    self.assertIn(cheque["icc"], ("VISA", "MASTERCARD"))
                    self.assertEqual(cheque["hostResponseCode"], "00")
                    self.assertEqual(final["transactionId"], cheque["rrn"])
                    self.assertNotIn("orderNumber", cheque)
                    self.assertNotIn("addInfo", final)
                else:
                    self.assertRegex(cheque["orderNumber"], r"^\d+$")
                    self.assertEqual(final["transactionId"], cheque["orderNumber"])
                    self.assertNotIn("rrn", cheque)
                    self.assertEqual(final["addInfo"], {"ProductType": "Orvela Pay",
                                                        "LoanTerm": "0"})

    def test_operations_that_do_not_succeed(self):
        cases = [
            ({"outcome": "fail"}, ["Initialize", "WaitUser", "ProcessingCard", "WaitForPinCode"],
             "Declined", ""),
            ({"outcome": "cancel"}, ["Initialize", "WaitUser"], "CancelledByCustomer", ""),
            ({"outcome": "fail", "message": "Отказ эмитента", "subStatus": "IssuerDeclined"},
             ["Initialize", "WaitUser", "ProcessingCard", "WaitForPinCode"], "IssuerDeclined",
             "Отказ эмитента"),
        ]
        for script, stages, sub_status, message in cases:
            with self.subTest(script=script):
                self.sim.next_operation(duration_ms=1000, method="card", **script)
                process_id = self.pay().data["processId"]
                seen, final = self.follow(process_id, 1000 // len(stages), 10)
                self.assertEqual(seen, stages)
                self.assertEqual((final["status"], final["subStatus"], final["message"]),
                                 ("fail", sub_status, message))
                self.assertEqual(final["chequeInfo"]["status"], "ОТКЛОНЕНО")
                self.assertNotIn("rrn", final["chequeInfo"])

    def test_customer_who_never_pays_keeps_the_operation_waiting(self):
        self.sim.next_operation(outcome="never", duration_ms=1000)
        process_id = self.pay().data["processId"]
        self.sim.advance(3600 * 1000)
        data = self.status(process_id).data
        self.assertEqual((data["status"], data["subStatus"]), ("wait", "WaitUser"))
        self.sim.settle(process_id, "success")
        self.assertEqual(self.status(process_id).data["status"], "success")

    def test_unknown_until_actualized(self):
        for settle in ("success", "fail"):
            with self.subTest(settle=settle):
                self.sim.next_operation(outcome="unknown", settle=settle)
                process_id = self.pay().data["processId"]
                for _ in range(2):
                    self.assertEqual(self.status(process_id).data["status"], "unknown")
                actualized = self.status(process_id, "/v2/actualize").data
                self.assertEqual(actualized["status"], settle)
                self.assertEqual(self.status(process_id).data, actualized)

    def test_unknown_process_is_code_101(self):
        self.sim.configure(tokenLifetimeS=3 * 86400)
        self.register()
        process_id = self.paid()["processId"]
        for path in ("/v2/status", "/v2/actualize"):
            with self.subTest(path=path):
                self.assertTerminalError(self.status("no-such-process", path), 400, 101)
        self.sim.advance(24 * 3600 * 1000 + 1000)
        self.assertTerminalError(self.status(process_id), 400, 101)

    def test_one_operation_at_a_time(self):
        self.sim.next_operation(outcome="never")
        first = self.pay().data["processId"]
        busy = self.pay()
        self.assertTerminalError(busy, 400, 107)
        self.assertEqual(busy.data["processId"], first)
        self.assertTerminalError(self.refund("card", 100, "123456789012"), 400, 107)
        self.sim.settle(outcome="cancel")
        self.assertEqual(self.status(first).data["status"], "fail")
        self.assertEqual(self.pay().status_code, 0)

    def test_blocked_integration_is_code_106(self):
        payment = self.paid()
        self.sim.block()
        self.assertTerminalError(self.pay(), 400, 106)
        self.assertTerminalError(self.refund("card", 100, payment["transactionId"]), 400, 106)
        self.assertEqual(self.status(payment["processId"]).status, 200)
        self.sim.block(False)
        self.assertEqual(self.pay().status_code, 0)

    def test_bad_parameters_are_named(self):
        cases = [
            ("/v2/payment", [("owncheque", "false")], "amount"),
            ("/v2/payment", [("amount", "0"), ("owncheque", "false")], "amount"),
            ("/v2/payment", [("amount", "-5"), ("owncheque", "false")], "amount"),
            ("/v2/payment", [("amount", "15.50"), ("owncheque", "false")], "amount"),
            ("/v2/payment", [("amount", "99999999999999999999"), ("owncheque", "false")],
             "amount"),
            ("/v2/payment", [("amount", "100")], "owncheque"),
            ("/v2/payment", [("amount", "100"), ("owncheque", "yes")], "owncheque"),
            ("/v2/refund", [("method", "cash"), ("amount", "1"), ("transactionId", "1"),
                            ("owncheque", "false")], "method"),
            ("/v2/refund", [("method", "qr"), ("amount", "1"), ("owncheque", "false")],
             "transactionId"),
            ("/v2/status", [], "processId"),
            ("/v2/actualize", [("processId", "")], "processId"),
        ]
        for path, params, bad in cases:
            with self.subTest(path=path, params=params):
                self.assertTerminalError(self.call(path, params), 400, 100, bad)
        broken = self.sim.authorised("/v2/status?processId=%zz", token=self.token)
        self.assertTerminalError(broken, 400, 100, "processId")
        self.assertEqual(self.sim.operations(), [])


class RefundTest(SimulatorTestCase):
    def setUp(self):
        super().setUp()
        self.register()

    def refunded(self, method, amount, transaction_id):
        self.sim.next_operation(duration_ms=0)
        reply = self.refund(method, amount, transaction_id)
        self.assertEqual(reply.status_code, 0, reply)
        return self.status(reply.data["processId"]).data

    def test_refunds_are_limited_to_what_remains_of_the_payment(self):
        payment = self.paid(1000, "card")
        rrn = payment["transactionId"]
        first = self.refunded("card", 400, rrn)
        self.assertEqual(first["status"], "success")
        self.assertEqual(first["chequeInfo"]["type"], "refund")
        self.assertEqual(first["chequeInfo"]["cardMask"], payment["chequeInfo"]["cardMask"])
        self.assertNotEqual(first["chequeInfo"]["rrn"], rrn)
        self.assertTerminalError(self.refund("card", 700, rrn), 400, 108, "available 600")
        self.assertEqual(self.refunded("card", 600, rrn)["status"], "success")
        self.assertTerminalError(self.refund("card", 1, rrn), 400, 108, "available 0")

    def test_refund_names_a_paid_transaction_of_its_method(self):
        qr = self.paid(500, "qr")
        card = self.paid(500, "card")
        self.sim.next_operation(outcome="fail", duration_ms=0)
        declined = self.status(self.pay(500).data["processId"]).data
        self.assertEqual(declined["status"], "fail")
        cases = [
            ("unknown transaction", "card", "999999999999"),
            ("RRN under another method", "qr", card["transactionId"]),
            ("order number as a card", "card", qr["transactionId"]),
        ]
        for name, method, transaction_id in cases:
            with self.subTest(name):
                self.assertTerminalError(self.refund(method, 100, transaction_id), 400, 101)
        self.assertEqual(self.refunded("qr", 500, qr["transactionId"])["status"], "success")

    def test_refund_fails_without_merchant_balance(self):
        payment = self.paid(1000, "qr")
        self.sim.configure(balance=100)
        final = self.refunded("qr", 500, payment["transactionId"])
        self.assertEqual((final["status"], final["subStatus"]), ("fail", "InsufficientBalance"))
        self.assertIn("баланс", final["message"])
        self.assertEqual(self.sim.state()["config"]["balance"], 100)
        self.assertEqual(self.refunded("qr", 100, payment["transactionId"])["status"], "success")
        self.assertEqual(self.sim.state()["config"]["balance"], 0)


class FaultTest(SimulatorTestCase):
    def setUp(self):
        super().setUp()
        self.register()

    def test_each_fault_kind_spoils_one_reply(self):
        def is_json_array(reply):
            return isinstance(reply.json, list)

        cases = [
            ({"kind": "http500"}, lambda r: r.status == 500 and r.status_code == 500),
            ({"kind": "empty"}, lambda r: r.status == 200 and r.body == b""),
            ({"kind": "not-json"}, lambda r: r.status == 200 and r.json is None and r.body),
            ({"kind": "array"}, lambda r: r.status == 200 and is_json_array(r)),
            ({"kind": "raw", "status": 401, "body": ""}, lambda r: r.status == 401 and not r.body),
        ]
        for wanted, check in cases:
            with self.subTest(wanted=wanted):
                self.sim.fault(**wanted)
                reply = self.call("/v2/deviceinfo")
                self.assertTrue(check(reply), reply)
                self.assertEqual(self.sim.requests()[-1]["fault"], wanted["kind"])
                self.assertEqual(self.call("/v2/deviceinfo").status_code, 0)

        self.sim.fault("drop")
        with self.assertRaises((http.client.HTTPException, ConnectionError, ssl.SSLError)):
            self.call("/v2/deviceinfo")
        self.assertIsNone(self.sim.requests()[-1]["httpStatus"])
        self.assertEqual(self.call("/v2/deviceinfo").status_code, 0)

    def test_count_path_and_effect(self):
        self.sim.fault("empty", count=2, path="/v2/status")
        self.assertEqual(self.call("/v2/deviceinfo").status_code, 0)
        replies = [self.status("x").body for _ in range(3)]
        self.assertEqual(replies[:2], [b"", b""])
        self.assertIn(b'"statusCode":101', replies[2])

        # Without "process" the terminal does nothing; with it only the reply is lost.
        self.sim.fault("http500", path="/v2/payment")
        self.assertEqual(self.pay().status, 500)
        self.assertEqual(self.sim.operations(), [])
        self.sim.fault("drop", path="/v2/payment", process=True)
        with self.assertRaises((http.client.HTTPException, ConnectionError, ssl.SSLError)):
            self.pay()
        self.assertEqual(len(self.sim.operations()), 1)

    def test_a_reply_about_another_operation_and_who_started_what(self):
        first = self.paid(1500)["processId"]
        self.sim.next_operation(outcome="unknown", duration_ms=0)
        second = self.pay(700).data["processId"]
        # The record of the first in place of the second's; the second is left as it was,
        # also when the fault stands in for actualize.
        for path in ("/v2/status", "/v2/actualize"):
            with self.subTest(path=path):
                self.sim.fault("other", path=path, process_id=first)
                self.assertEqual(self.status(second, path).data, self.status(first).data)
                self.assertEqual(self.status(second).data["status"], "unknown")
        self.sim.fault("other", process_id="no-such-operation")
        self.assertEqual(self.status(second).status_code, 101)
        with self.assertRaises(ControlError):
            self.sim.fault("other")
        self.assertEqual(self.status(second, "/v2/actualize").data["status"], "success")

        # The request log names the operation each start began, even when its reply was
        # spoiled, and the operations can be asked for by their identifiers.
        self.sim.fault("raw", path="/v2/payment", process=True, status=200,
                       body='{"statusCode":0,"data":{"processId":"%s"}}' % first)
        self.assertEqual(self.pay(300).data["processId"], first)
        third = self.sim.operations()[-1]["processId"]
        self.assertNotIn(third, (first, second))
        starts = [(q["started"], q["fault"]) for q in self.sim.requests()
                  if q["path"] == "/v2/payment"]
        self.assertEqual(starts, [(first, None), (second, None), (third, "raw")])
        self.assertTrue(all(q["started"] is None for q in self.sim.requests()
                            if q["path"] != "/v2/payment"))
        self.assertEqual([op["amount"] for op in self.sim.operations([third, "gone", first])],
                         [1500, 300])

    def test_late_reply(self):
        self.sim.fault("delay", delay_ms=600)
        started = time.monotonic()
        self.assertEqual(self.call("/v2/deviceinfo").status_code, 0)
        self.assertGreaterEqual(time.monotonic() - started, 0.6)

        self.assertGreaterEqual(self.sim.requests()[-1]["durationMs"], 600)

        self.sim.fault("delay", delay_ms=5000)
        with self.assertRaises(socket.timeout):
            self.call("/v2/deviceinfo", timeout=0.3)
        self.assertEqual(self.call("/v2/deviceinfo").status_code, 0)


class ManualModeTest(SimulatorTestCase):
    """A person decides on the page; the control calls here are the page's own."""

    def test_operations_wait_for_the_customer_s_choice_whatever_their_script(self):
        self.register()
        self.sim.configure(manual=True)
        self.sim.freeze_clock()
        self.sim.next_operation(outcome="fail", duration_ms=0)
        process_id = self.pay(2500).data["processId"]
        self.sim.advance(3600 * 1000)
        self.assertEqual(self.status(process_id).data["subStatus"], "WaitUser")
        listed = self.sim.operations()[-1]
        self.assertEqual((listed["manual"], listed["status"], listed["ended"]), (True, "wait", None))

        self.sim.settle(process_id, "success", method="qr")
        paid = self.status(process_id).data
        self.assertEqual((paid["status"], paid["chequeInfo"]["method"]), ("success", "qr"))
        self.assertEqual(paid["transactionId"], paid["chequeInfo"]["orderNumber"])
        self.assertEqual(paid["addInfo"], {"ProductType": "Orvela Pay", "LoanTerm": "0"})
        listed = self.sim.operations()[-1]
        self.assertEqual(listed["method"], "qr")
        self.assertRegex(listed["ended"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")

        refund_id = self.refund("qr", 1000, paid["transactionId"]).data["processId"]
        with self.assertRaises(ControlError) as refused:
            self.sim.settle(refund_id, "success", method="card")
        self.assertIn("a refund goes back by \"qr\"", str(refused.exception))
        self.sim.settle(refund_id, "success", method="qr")
        self.assertEqual(self.status(refund_id).data["status"], "success")

    def test_registrations_wait_for_a_decision_until_manual_mode_ends(self):
        self.sim.configure(manual=True, approveAfterMs=0)
        replies = []
        threads = [threading.Thread(target=lambda n=n: replies.append(
            self.sim.get("/v2/register", [("name", n)], timeout=30))) for n in ("A", "B")]
        for thread in threads:
            thread.start()
            self.addCleanup(thread.join, 30)
        deadline = time.monotonic() + 5
        while len(self.sim.registrations()["pending"]) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        first, second = self.sim.registrations()["pending"]
        time.sleep(0.3)
        self.assertEqual(replies, [], "answered before a decision")
        self.assertEqual(self.sim.deny(id=first["id"]), 1)
        self.assertEqual(self.sim.deny(id=first["id"]), 0)
        self.sim.configure(manual=False)
        for thread in threads:
            thread.join(10)
        self.assertEqual(sorted(r.status_code for r in replies), [0, 105])
        self.assertEqual([r["name"] for r in self.sim.registrations()["registrations"]],
                         [second["name"]])


class ControlPortTest(SimulatorTestCase):
    """The page on the control port, and the control port kept from other sites' pages."""

    def exchange(self, method, path, headers=(), body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.sim.control_port, timeout=5)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in headers:
                connection.putheader(name, value)
            if body is not None:
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def test_the_page_is_served_with_everything_it_needs(self):
        here = ("Host", "127.0.0.1:%d" % self.sim.control_port)
        status, headers, body = self.exchange("GET", "/", [here])
        self.assertEqual((status, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        for asset, kind in (("/ui/app.js", "text/javascript"), ("/ui/style.css", "text/css")):
            self.assertIn(asset.encode(), body)
            status, headers, _ = self.exchange("GET", asset, [here])
            self.assertEqual((status, headers["Content-Type"]), (200, kind + "; charset=utf-8"))
        self.assertNotRegex(body, rb"(src|href)=\"(https?:)?//", "nothing from elsewhere")
        self.assertEqual(self.exchange("POST", "/", [here])[0], 405)

        self.register()
        self.call("/v2/deviceinfo")
        status, _, body = self.exchange("GET", "/ui/poll?since=1", [here])
        poll = json.loads(body)
        self.assertEqual([r["path"] for r in poll["requests"]], ["/v2/deviceinfo"])
        self.assertEqual(poll["requestLog"], {"first": poll["requests"][0]["seq"] - 1,
                                              "next": poll["requests"][0]["seq"] + 1})
        self.assertEqual(poll["registrations"][0]["name"], "Kassa1")
        self.assertNotIn("/ui/poll", self.sim.log_text(), "the page's asking is not logged")

    def test_other_sites_pages_cannot_use_the_control_port(self):
        port = self.sim.control_port
        cases = [
            ("GET", "/state", [("Host", "127.0.0.1:%d" % port)], 200),
            ("GET", "/state", [("Host", "localhost:%d" % port)], 200),
            ("GET", "/state", [("Host", "[::1]:%d" % port)], 200),
            ("GET", "/state", [], 200),
            ("GET", "/state", [("Host", "attacker.example:%d" % port)], 403),
            ("GET", "/state", [("Host", "127.0.0.1.attacker.example")], 403),
            ("GET", "/state", [("Host", "127.0.0.1:%d" % port), ("Origin", "http://attacker.example")], 403),
            ("POST", "/reset", [("Host", "127.0.0.1:%d" % port), ("Origin", "http://attacker.example")], 403),
            ("POST", "/reset", [("Host", "127.0.0.1:%d" % port), ("Origin", "null")], 403),
            ("POST", "/reset", [("Host", "127.0.0.1:%d" % port), ("Sec-Fetch-Site", "cross-site")], 403),
            ("POST", "/reset", [("Host", "127.0.0.1:%d" % port), ("Origin", "http://127.0.0.1:%d" % port),
                                ("Sec-Fetch-Site", "same-origin")], 200),
            ("GET", "/", [("Host", "127.0.0.1:%d" % port), ("Sec-Fetch-Site", "cross-site")], 200),
        ]
        for method, path, headers, status in cases:
            with self.subTest(method=method, headers=headers):
                self.assertEqual(self.exchange(method, path, headers, b"{}" if method == "POST" else None)[0],
                                 status)


class RequestLogTest(SimulatorTestCase):
    def test_wire_form_is_recorded_exactly(self):
        self.register("Касса 1")
        self.call("/v2/payment", [("amount", 1500), ("owncheque", "false")],
                  terminal_id=TERMINAL_ID)
        register, payment = self.sim.requests()
        self.assertEqual(register["target"],
                         "/v2/register?name=%D0%9A%D0%B0%D1%81%D1%81%D0%B0%201")
        self.assertEqual((payment["method"], payment["path"], payment["query"]),
                         ("GET", "/v2/payment", "amount=1500&owncheque=false"))
        self.assertEqual(payment["target"], "/v2/payment?amount=1500&owncheque=false")
        self.assertEqual([name for name, _ in payment["headers"]],
                         ["Host", "accesstoken", "terminalId"])
        self.assertEqual(payment["headers"][1][1], self.token[:4] + "…")
        self.assertEqual(payment["headers"][2][1], TERMINAL_ID)
        self.assertEqual((payment["auth"], payment["httpStatus"], payment["statusCode"]),
                         ("ok", 200, 0))
        self.assertEqual(self.sim.requests(since=payment["seq"]), [])

    def test_no_token_is_ever_logged_whole(self):
        self.sim.configure(rotateRefresh=True)
        first = self.register()
        second = self.sim.get("/v2/revoke", [("name", "Kassa1"),
                                             ("refreshToken", first["refreshToken"])]).data
        secrets = [first["accessToken"], first["refreshToken"], second["accessToken"],
                   second["refreshToken"], "0123456789abcdef-not-issued"]
        self.call("/v2/deviceinfo", token=second["accessToken"])
        self.call("/v2/deviceinfo", token=secrets[-1])
        # A token where none belongs is masked as well.
        self.call("/v2/status", [("processId", first["accessToken"])])
        self.sim.fault("http500")
        self.call("/v2/deviceinfo", token=second["accessToken"])

        recorded = json.dumps(self.sim.requests(), ensure_ascii=False)
        state = json.dumps(self.sim.state(), ensure_ascii=False)
        for secret in secrets:
            for where, text in (("log", self.sim.log_text()), ("requests", recorded),
                                ("state", state)):
                self.assertNotIn(secret, text, where)
        self.assertIn("refreshToken=" + first["refreshToken"][:4] + "…", recorded)
        self.assertIn("accesstoken=" + second["accessToken"][:4] + "…", self.sim.log_text())


class RobustnessTest(SimulatorTestCase):
    def test_bad_input_gets_an_error_reply(self):
        self.register()
        cases = [
            ("garbage", b"\x00\x01\x02hello\r\n\r\n", b"HTTP/1.1 400"),
            ("unknown version", b"GET /v2/status HTTP/9.9\r\n\r\n", b"HTTP/1.1 400"),
            ("absolute target", b"GET http://x/v2/status HTTP/1.1\r\n\r\n", b"HTTP/1.1 400"),
            ("raw UTF-8 in target", "GET /v2/register?name=Касса HTTP/1.1\r\n\r\n".encode(),
             b"HTTP/1.1 400"),
            ("folded header", b"GET /v2/deviceinfo HTTP/1.1\r\nA: b\r\n c\r\n\r\n",
             b"HTTP/1.1 400"),
            ("huge head", b"GET /v2/deviceinfo HTTP/1.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n",
             b"HTTP/1.1 400"),
            ("unknown path", b"GET /v3/pay HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 404"),
            ("POST", b"POST /v2/status HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", b"HTTP/1.1 405"),
            ("chunked body", b"GET /v2/status HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
             b"HTTP/1.1 400"),
        ]
        for name, data, start in cases:
            with self.subTest(name):
                received = self.sim.raw_exchange(data)
                self.assertTrue(received.startswith(start), received[:100])
                body = json.loads(received.split(b"\r\n\r\n", 1)[1])
                self.assertEqual(set(body), {"statusCode", "errorText", "data"})
        plain = self.sim.raw_exchange(b"GET /v2/deviceinfo HTTP/1.1\r\n\r\n", tls=False)
        self.assertFalse(plain.startswith(b"HTTP"))
        self.assertEqual(self.call("/v2/deviceinfo").status_code, 0)
        self.assertIn("TLS handshake failed", self.sim.log_text())

    def test_concurrent_requests_while_a_registration_is_held(self):
        self.register()
        self.sim.next_operation(outcome="never")
        process_id = self.pay().data["processId"]
        self.sim.configure(approveAfterMs=-1)
        held = threading.Thread(target=lambda: self.sim.get("/v2/register",
                                                            [("name", "held")], timeout=30))
        held.start()
        self.addCleanup(held.join, 30)
        self.sim.wait_for_pending("held")
        with ThreadPoolExecutor(max_workers=8) as pool:
            polls = list(pool.map(lambda _: self.status(process_id).data["status"], range(40)))
            states = list(pool.map(lambda _: self.sim.state()["ok"], range(10)))
        self.assertEqual(polls, ["wait"] * 40)
        self.assertTrue(all(states))
        self.sim.approve("held")

    def test_control_api_refuses_bad_calls(self):
        cases = [
            ("POST", "/next", {"outcom": "fail"}, 400),
            ("POST", "/next", {"outcome": "maybe"}, 400),
            ("POST", "/next", {"durationMs": -1}, 400),
            ("POST", "/faults", {"kind": "explode"}, 400),
            ("POST", "/faults", {"kind": "delay", "delayMs": "soon"}, 400),
            ("POST", "/config", {"dateForm": "roman"}, 400),
            ("POST", "/config", {"nonsense": 1}, 400),
            ("POST", "/clock/advance", {"ms": -5}, 400),
            ("POST", "/operations/settle", {}, 400),
            ("GET", "/next", None, 405),
            ("GET", "/nowhere", None, 404),
        ]
        for method, path, body, status in cases:
            with self.subTest(method=method, path=path, body=body):
                with self.assertRaises(ControlError) as refused:
                    self.sim.control(method, path, body)
                self.assertEqual(refused.exception.status, status)
        connection = http.client.HTTPConnection("127.0.0.1", self.sim.control_port, timeout=5)
        connection.request("POST", "/config", body=b"[" * 5000 + b"]" * 5000)
        self.assertEqual(connection.getresponse().status, 400)
        connection.close()
        self.assertTrue(self.sim.state()["ok"])

    def test_reset_forgets_everything(self):
        self.register()
        self.sim.configure(blocked=True, terminalId="OTHER", balance=5)
        self.sim.next_operation(outcome="fail", count=3)
        self.sim.fault("drop", count=5, path="/nowhere")
        self.sim.advance(1000)
        self.sim.reset()
        state = self.sim.state()
        self.assertEqual((state["registrations"], state["operations"], state["faults"]),
                         ([], [], []))
        self.assertEqual((state["queuedScripts"], state["clockOffsetMs"]), (0, 0))
        self.assertEqual((state["config"]["blocked"], state["config"]["terminalId"],
                          state["config"]["balance"]), (False, TERMINAL_ID, 0))
        self.assertEqual(self.sim.requests(), [])
        self.assertEqual(self.call("/v2/deviceinfo").status, 401)


if __name__ == "__main__":
    unittest.main()
