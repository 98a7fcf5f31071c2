"""The driver's request core over real TLS against the terminal simulator and against peers
that misbehave: libcurl in the native build, the Schannel transport in the Windows build under
Wine. terminal_probe sends one request through the request core and prints the classified reply,
whether the request may have left, and how long it took."""
import os
import select
import socket
import unittest

from harness import Host, WINDOWS
from simulator import start_simulator

NO_CONNECTION = "Нет связи с терминалом Orvela ({}:{}): "
CANNOT_CONNECT = "не удалось подключиться (терминал выключен, другой IP или другая сеть)"
CONNECT_TIMEOUT = ("превышено время ожидания ответа (не удалось подключиться: терминал выключен, другой IP "
                   "или другая сеть)")
AUTH_HINT = "\nОшибка авторизации на терминале. Выполните «Зарегистрировать кассу на терминале»."
TOO_LARGE = "ответ терминала больше 1 МБ, чтение прервано"
CANCELLED = "запрос прерван: кассир прекратил ожидание"
KEY_CHANGED = "Сертификат терминала Orvela ({}:{}) изменился — запрос не отправлен."
# What a loaded machine may add to a wait that should end at a given moment.
SLACK_MS = 1500


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def silent_port(test):
    """A loopback port whose connects never complete: its listener's backlog is full and it
    never accepts. Closed by cleanups."""
    listener = socket.socket()
    test.addCleanup(listener.close)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    for _ in range(16):
        filler = socket.socket()
        test.addCleanup(filler.close)
        filler.setblocking(False)
        filler.connect_ex(listener.getsockname())
        if not select.select([], [filler], [], 0.5)[1]:
            return listener.getsockname()[1]  # this one waits: so will the driver's
    test.fail("the listener's backlog never filled")


class TransportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("ORVELA_PROBE"):
            raise unittest.SkipTest("terminal_probe not given")

    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        self.sim = start_simulator(self)
        self.sim.freeze_clock()
        self.tokens = self.sim.register("Kassa1")

    def ask(self, path, params=(), token=None, timeout_ms=None, terminal_id=None, **options):
        return self.host.probe(self.sim.address, self.sim.port, path, params, token=token,
                               terminal_id=terminal_id, timeout_ms=timeout_ms, **options)

    def pay(self, **kwargs):
        return self.ask("/v2/payment", [("amount", "1500"), ("owncheque", "false")],
                        token=self.tokens["accessToken"], **kwargs)

    def test_success_and_the_wire_form(self):
        reply = self.pay()
        self.assertTrue(reply["ok"], reply)
        self.assertEqual((reply["httpStatus"], reply["statusCode"], reply["errorMessage"]), (200, 0, ""))
        self.assertTrue(reply["data"]["processId"])
        sent = self.sim.requests()[-1]
        self.assertEqual(sent["target"], "/v2/payment?amount=1500&owncheque=false")
        names = [name.lower() for name, _ in sent["headers"]]
        self.assertIn("accesstoken", names)
        self.assertIn(("user-agent", "OrvelaPOS-1C/1.2"),
                      [(n.lower(), v) for n, v in sent["headers"]])

    def test_encoding_and_header_order(self):
        device = self.ask("/v2/deviceinfo", token=self.tokens["accessToken"])
        terminal_id = device["data"]["terminalId"]
        self.ask("/v2/register", [("name", "Касса 1")], timeout_ms=3000)
        self.assertEqual(self.sim.requests()[-1]["query"], "name=%D0%9A%D0%B0%D1%81%D1%81%D0%B0%201")
        self.ask("/v2/deviceinfo", token=self.tokens["accessToken"], terminal_id=terminal_id)
        sent = self.sim.requests()[-1]
        ours = [name for name, _ in sent["headers"] if name in ("accesstoken", "terminalId")]
        self.assertEqual(ours, ["accesstoken", "terminalId"])
        self.assertEqual(sent["auth"], "ok")

    def test_terminal_errors_with_their_hints(self):
        token = self.tokens["accessToken"]
        reply = self.ask("/v2/status", [("processId", "no-such-process")], token=token)
        self.assertEqual((reply["ok"], reply["statusCode"]), (False, 101))
        self.assertTrue(reply["errorMessage"].endswith(
            "\nОперация не найдена на терминале (терминал хранит операции 24 часа)."), reply)

        self.sim.block()
        reply = self.pay()
        self.assertEqual(reply["statusCode"], 106)
        self.assertIn("\nОплаты через интеграцию заблокированы.", reply["errorMessage"])
        self.sim.block(False)

        self.sim.next_operation(outcome="never")
        self.assertTrue(self.pay()["ok"])
        reply = self.pay()
        self.assertEqual(reply["statusCode"], 107)
        self.assertIn("\nНа терминале не завершена предыдущая операция.", reply["errorMessage"])

        reply = self.ask("/v2/deviceinfo", token="not-a-token")
        self.assertEqual(reply["httpStatus"], 401)
        self.assertTrue(reply["errorMessage"].startswith("Терминал Orvela вернул ошибку (HTTP 401, код "))
        self.assertTrue(reply["errorMessage"].endswith(AUTH_HINT))
        self.assertNotIn("not-a-token", self.host.log_text())

    def test_spoiled_replies(self):
        token = self.tokens["accessToken"]
        cases = [
            ("http500", lambda r: r["httpStatus"] == 500 and r["errorMessage"].endswith(
                "Внутренняя ошибка терминала — обратитесь в поддержку Orvela (7000).")),
            ("empty", lambda r: r["errorMessage"].endswith("): ")
             and r["errorMessage"].startswith("Некорректный ответ терминала Orvela (HTTP ")),
            ("not-json", lambda r: r["errorMessage"].startswith("Некорректный ответ терминала Orvela (HTTP 200): ")),
            ("array", lambda r: r["errorMessage"].startswith("Некорректный ответ терминала Orvela (HTTP 200): [")),
            ("drop", lambda r: r["noConnection"] and r["mayHaveSent"] and r["errorMessage"].startswith(
                NO_CONNECTION.format(self.sim.address, self.sim.port))),
        ]
        for kind, check in cases:
            with self.subTest(kind=kind):
                self.sim.fault(kind, path="/v2/deviceinfo")
                reply = self.ask("/v2/deviceinfo", token=token)
                self.assertFalse(reply["ok"])
                self.assertTrue(check(reply), reply)

    def test_the_same_bytes_are_read_alike_on_both_builds(self):
        # Replies byte for byte as the wire carries them, and what the request core makes of
        # each; the same file runs against both builds.
        body = '{"statusCode":0,"data":{}}'
        chunked = "%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
        unreadable = "Некорректный ответ терминала Orvela (HTTP 200): "
        not_http = NO_CONNECTION.format(self.sim.address, self.sim.port) + "ответ не по протоколу HTTP"
        cases = [
            ("framed by a close with close_notify", "HTTP/1.1 200 OK\r\n\r\n" + body, True, ""),
            ("framed by a close without close_notify", "HTTP/1.1 200 OK\r\n\r\n" + body, False,
             unreadable + "ответ пришёл не полностью: " + body),
            ("its length given, then a close without close_notify",
             "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body), False, ""),
            ("a folded length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n %d\r\n\r\n%s" % (len(body), body),
             True, ""),
            ("chunked with an empty list element",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n\r\n" + chunked, True, ""),
            ("a coding list ending in chunked",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, chunked\r\n\r\n" + chunked, True, ""),
            ("a chunk size with leading zeros",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + "0" * 20 + chunked, True, ""),
            ("chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" + chunked,
             True, not_http),
            ("status 600", "HTTP/1.1 600 X\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body), True,
             not_http),
            ("status 099", "HTTP/1.1 099 X\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body), True,
             not_http),
        ]
        for name, wire, announced, error in cases:
            with self.subTest(name):
                self.sim.fault("wire", path="/v2/deviceinfo", body=wire, announced=announced)
                reply = self.ask("/v2/deviceinfo", token=self.tokens["accessToken"])
                self.assertEqual(reply["errorMessage"], error, reply)
                self.assertEqual(reply["ok"], not error, reply)

    def test_time_out(self):
        self.sim.fault("delay", path="/v2/deviceinfo", delay_ms=4000)
        reply = self.ask("/v2/deviceinfo", token=self.tokens["accessToken"], timeout_ms=1000)
        self.assertTrue(reply["noConnection"], reply)
        self.assertTrue(reply["mayHaveSent"], "the request had gone when the reply was late")
        self.assertEqual(reply["errorMessage"],
                         NO_CONNECTION.format(self.sim.address, self.sim.port) + "превышено время ожидания ответа")
        self.assertIn("  ✗ превышено время ожидания ответа\r\n", self.host.log_text())

    def test_nothing_listening_and_unknown_name(self):
        port = free_port()
        reply = self.host.probe("127.0.0.1", port, "/v2/deviceinfo", timeout_ms=3000)
        self.assertEqual(reply["errorMessage"], NO_CONNECTION.format("127.0.0.1", port) + CANNOT_CONNECT)
        self.assertFalse(reply["mayHaveSent"])
        reply = self.host.probe("no-such-terminal.invalid", 8080, "/v2/deviceinfo", timeout_ms=3000)
        self.assertTrue(reply["noConnection"])
        self.assertFalse(reply["mayHaveSent"])
        self.assertEqual(reply["errorMessage"],
                         NO_CONNECTION.format("no-such-terminal.invalid", 8080) + "не удалось разрешить имя терминала")

    def test_one_connection_per_exchange_with_the_key_checked_in_it(self):
        before = self.sim.connections()
        reply = self.pay(pin=self.sim.public_key_sha256)
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(reply["pin"], self.sim.public_key_sha256)
        self.assertEqual(self.sim.connections() - before, 1, "one connection, one handshake")

        requests = len(self.sim.requests())
        before = self.sim.connections()
        reply = self.pay(pin="0" * 64)
        self.assertEqual((reply["noConnection"], reply["mayHaveSent"], reply["pin"]),
                         (True, False, self.sim.public_key_sha256))
        self.assertTrue(reply["errorMessage"].startswith(KEY_CHANGED.format(self.sim.address, self.sim.port)))
        self.assertEqual(self.sim.connections() - before, 1)
        self.assertEqual(len(self.sim.requests()), requests, "a terminal under another key gets nothing")

    def test_a_silent_address_fails_after_one_time_out(self):
        # The terminal switched off: the connect never completes. With a key to check, as every
        # exchange after registration has, it still takes one time-out, not two.
        port = silent_port(self)
        reply = self.host.probe("127.0.0.1", port, "/v2/payment", timeout_ms=2000, pin="0" * 64)
        self.assertEqual(reply["errorMessage"], NO_CONNECTION.format("127.0.0.1", port) + CONNECT_TIMEOUT)
        self.assertFalse(reply["mayHaveSent"], "nothing can have left without a connection")
        self.assertGreaterEqual(reply["elapsedMs"], 1900)
        self.assertLess(reply["elapsedMs"], 2000 + SLACK_MS)

    def test_a_trickled_body_ends_at_the_time_out(self):
        # The head at once, then a byte a second: the time-out bounds the exchange, not each read.
        self.sim.fault("trickle", path="/v2/deviceinfo", delay_ms=1000)
        reply = self.ask("/v2/deviceinfo", token=self.tokens["accessToken"], timeout_ms=2500)
        self.assertFalse(reply["ok"])
        self.assertTrue(reply["mayHaveSent"])
        self.assertTrue(reply["errorMessage"].startswith(
            "Некорректный ответ терминала Orvela (HTTP 200): ответ пришёл не полностью: {"), reply)
        self.assertGreaterEqual(reply["elapsedMs"], 2400)
        self.assertLess(reply["elapsedMs"], 2500 + SLACK_MS)

    def test_an_oversized_reply_is_cut_off(self):
        token = self.tokens["accessToken"]
        for announced in (False, True):
            with self.subTest(announced=announced):
                self.sim.fault("huge", path="/v2/deviceinfo", announced=announced)
                reply = self.ask("/v2/deviceinfo", token=token, timeout_ms=10000)
                # The terminal answered: an unreadable reply, not a silent terminal.
                self.assertEqual(reply["errorMessage"], "Некорректный ответ терминала Orvela (HTTP 200): " + TOO_LARGE)
                self.assertFalse(reply["noConnection"])
                self.assertTrue(reply["mayHaveSent"])
                self.assertLess(reply["elapsedMs"], 5000)
                self.assertIn("  ✗ " + TOO_LARGE + "\r\n", self.host.log_text())

    def test_the_stop_request_ends_a_request_in_flight(self):
        self.sim.fault("delay", path="/v2/deviceinfo", delay_ms=10000)
        reply = self.ask("/v2/deviceinfo", token=self.tokens["accessToken"], timeout_ms=15000,
                         cancel_after_ms=500)
        self.assertEqual(reply["errorMessage"], NO_CONNECTION.format(self.sim.address, self.sim.port) + CANCELLED)
        self.assertTrue(reply["mayHaveSent"])
        self.assertLess(reply["elapsedMs"], 500 + 1000)


if __name__ == "__main__":
    unittest.main()
