"""The administrator's tools: `orvela-host doctor` against the simulator, healthy and with each
fault a till meets (a table: the line that must fail and the exit status), and `orvela-host
report` over a scripted day of the journal that reaches into the rotated file. Both only
read: the journal and the token file are as they were after them."""
import csv
import io
import os
import shutil
import socket
import time
import unittest

from harness import WINDOWS, Host, run_in_console, run_program
from simulator import start_simulator

DAY = "2026-03-10"


def at(hour, minute, day=DAY):
    return int(time.mktime(time.strptime(f"{day} {hour:02d}:{minute:02d}:00", "%Y-%m-%d %H:%M:%S")))


def line(when, pid, kind, amount, method, txid, status, address="127.0.0.1:8080#OSP00001#abc", refunded=""):
    return "\t".join([str(when), pid, kind, str(amount), method, txid, status, refunded, address]) + "\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DoctorTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        self.sim = start_simulator(self, duration_ms=0)
        self.port = str(self.sim.port)
        self.journal = os.path.join(self.host.data_dir, "journal.tsv")

    def run_host(self, *args, port=None):
        where = ["--address", self.sim.address, "--port", port or self.port, "--no-window"]
        status, out, err = run_program(self.host.command(*where, *args), self.host.env)
        return status, out.decode(), err.decode()

    def register(self):
        status, out, _ = self.run_host("register")
        self.assertEqual(status, 0, out)

    def files(self):
        """The data directory's files and their bytes, the exchange log aside."""
        found = {}
        for name in sorted(os.listdir(self.host.data_dir)):
            path = os.path.join(self.host.data_dir, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    found[name] = f.read()
        return found

    def test_a_healthy_till_passes_and_nothing_changes(self):
        self.register()
        status, out, _ = self.run_host("pay", "1500")
        self.assertEqual(status, 0, out)
        before, requests = self.files(), len(self.sim.requests())
        status, out, _ = self.run_host("doctor")
        self.assertEqual(status, 0, out)
        self.assertNotIn("[СБОЙ]", out)
        for expected in ("загружается и отвечает: версия", "каталог данных", "незавершённых операций нет",
                         "закреплённый ключ терминала, SHA-256: " + self.sim.public_key_grouped,
                         "ключ терминала совпадает с закреплённым", "терминал отвечает: ID OSP00001",
                         "токены приняты", "часы кассы", "Итог: всё готово к оплате."):
            self.assertIn(expected, out)
        # Read-only: the same files, and one request, the device information, with no refresh.
        self.assertEqual(self.files(), before)
        self.assertEqual([r["path"] for r in self.sim.requests()[requests:]], ["/v2/deviceinfo"])

    def test_each_fault_fails_its_line(self):
        def torn_tail():
            with open(self.journal, "ab") as f:
                f.write(line(at(9, 0), "p1", "payment", 100, "card", "1", "fail").encode() + b"123\tp2")

        def open_operation():
            # One of this terminal, named as the driver names it, and one of another terminal
            # on the same data directory, which holds no payment here back.
            this_terminal = f"{self.sim.address}:{self.port}#OSP00001#{self.sim.public_key_sha256[:16]}"
            with open(self.journal, "ab") as f:
                f.write(line(at(9, 0), "p1", "payment", 4200, "card", "", "wait", this_terminal).encode())
                f.write(line(at(8, 0), "p2", "payment", 900, "card", "", "wait").encode())

        def unusable_journal():
            if os.path.exists(self.journal):
                os.remove(self.journal)
            os.mkdir(self.journal)

        def other_users_key():
            with open(self.host.key_file, "r+b") as f:
                key = f.read()
                f.seek(0)
                f.write(bytes(b ^ 0xFF for b in key))

        cases = [
            ("terminal off", self.sim.stop, {}, "не отвечает"),
            ("wrong port", None, {"port": str(free_port())}, "не отвечает"),
            ("key changed", self.sim.renew_key, {}, "ключ терминала сменился: закреплён"),
            ("tokens expired", self.sim.expire_tokens, {}, "терминал не принял токены"),
            ("tokens refused", self.sim.revoke_tokens, {}, "терминал не принял токены"),
            ("journal unusable", unusable_journal, {}, "в журнал"),
            ("torn tail", torn_tail, {}, "последняя строка журнала оборвана"),
            ("open operations", open_operation, {}, "незавершённых операций: 1, старейшая от 2026-03-10 09:00:00"),
            ("the till's clock behind the terminal's", lambda: self.sim.advance(600_000), {},
             "часы кассы отстают на"),
        ]
        if not WINDOWS:  # the Linux key of the user; DPAPI's is Wine's own
            cases.append(("token file of another user", other_users_key, {}, "не открывается для этого пользователя"))
        for name, fault, options, failing in cases:
            with self.subTest(name):
                shutil.rmtree(self.host.data_dir, ignore_errors=True)
                if not self.sim.is_running():
                    self.sim.start()
                self.register()
                if fault:
                    fault()
                seen = len(self.sim.requests()) if self.sim.is_running() else 0
                status, out, _ = self.run_host("doctor", **options)
                self.assertEqual(status, 1, out)
                failed = [l for l in out.splitlines() if l.startswith("[СБОЙ]")]
                self.assertTrue(any(failing in l for l in failed), out)
                self.assertIn("Итог: есть сбои", out)
                if name == "open operations":
                    self.assertIn(", суммы: 4200\n", out)
                if name == "key changed":
                    self.assertIn("показан " + self.sim.public_key_grouped, out)
                    # A terminal showing another key is sent nothing, the tokens least of all.
                    self.assertEqual(self.sim.requests()[seen:], [])

    def test_unregistered_till_is_told_how_to_register(self):
        status, out, _ = self.run_host("doctor")
        self.assertEqual(status, 1, out)
        self.assertIn("не зарегистрирована", out)
        self.assertIn("orvela-host --address 127.0.0.1 --port " + self.port + " register", out)


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        os.makedirs(self.host.data_dir, exist_ok=True)
        other = "127.0.0.2:8080#OSP00002#def"
        # The morning, rotated away; the open payment p4 was carried over into the new file.
        old = [
            line(at(23, 50, "2026-03-09"), "p0", "payment", 999, "card", "r0", "success"),
            line(at(10, 0), "p1", "payment", 1000, "card", "r1", "success"),
            line(at(10, 5), "p2", "payment", 500, "qr", "r2", "success"),
            # A reversal: the refund it makes, then the payment marked reversed.
            line(at(10, 10), "p3", "payment", 700, "card", "r3", "success"),
            line(at(10, 11), "p3r", "refund", 700, "card", "r3r", "success", refunded="r3"),
            line(at(10, 11), "p3", "payment", 700, "card", "r3", "reversed"),
            line(at(10, 20), "p4", "payment", 300, "card", "", "wait"),
        ]
        new = [
            line(at(10, 20), "p4", "payment", 300, "card", "", "wait"),
            line(at(11, 0), "p5", "refund", 200, "card", "r5", "success"),
            line(at(11, 30), "p6", "payment", 400, "palm", "r6", "orphan"),
            line(at(12, 0), "p7", "payment", 250, "card", "r7", "success"),
            line(at(12, 5), "p8", "payment", 100, "card", "", "fail"),
            line(at(12, 10), "p9", "payment", 800, "card", "r9", "success", other),
            line(at(12, 20), "local-1f", "payment", 600, "", "", "unanswered", other),
        ]
        for name, lines in (("journal.tsv.old", old), ("journal.tsv", new)):
            with open(os.path.join(self.host.data_dir, name), "w", encoding="utf-8", newline="\n") as f:
                f.writelines(lines)

    def report(self, *args):
        status, out, err = run_program(self.host.command("report", *args), self.host.env)
        return status, out.decode(), err.decode()

    def test_the_day_per_terminal_with_its_sums(self):
        status, out, _ = self.report("--day", DAY)
        self.assertEqual(status, 0, out)
        first, second = out.split("Терминал 127.0.0.2:8080")
        self.assertIn("Оплаты:    4 на 2450 (карта: 3 на 1950; QR: 1 на 500)", first)
        # The reversal's refund is among the refunds; the reversal is not taken off again.
        self.assertIn("Возвраты:  2 на 900 (карта: 2 на 900)", first)
        self.assertIn("Отмены последнего платежа: 1 на 700 (их возвраты — среди возвратов)", first)
        self.assertIn("Итого:     1550", first)
        self.assertIn("10:20:00  оплата 300  открыта  p4", first)
        self.assertIn("11:30:00  оплата 400  прошла без кассы  p6", first)
        self.assertNotIn("999", first)
        self.assertIn("Итого:     800", second)
        self.assertIn("12:20:00  оплата 600  запуск не подтверждён  local-1f", second)

    def test_csv_gives_the_same_rows(self):
        status, out, _ = self.report("--day", DAY, "--csv")
        self.assertEqual(status, 0, out)
        rows = list(csv.reader(io.StringIO(out)))
        self.assertEqual(rows[0], ["terminal", "row", "method", "count", "amount", "time", "status", "id"])
        table = {(r[0], r[1], r[2]): r[3:] for r in rows[1:]}
        a = "127.0.0.1:8080 (ID OSP00001)"
        self.assertEqual(table[(a, "payment", "card")][:2], ["3", "1950"])
        self.assertEqual(table[(a, "refund", "card")][:2], ["2", "900"])
        self.assertEqual(table[(a, "reversal", "")][:2], ["1", "700"])
        self.assertEqual(table[(a, "net", "")][1], "1550")
        self.assertEqual(table[(a, "unsettled payment", "palm")], ["1", "400", "11:30:00", "orphan", "p6"])

    def test_a_console_shows_the_texts_as_written(self):
        # At a console (under Wine a Windows console, whatever its code page) the texts read as
        # they are written; the console shows them without their blanks here.
        where = ["--address", "127.0.0.1", "--port", "1", "--no-window"]
        for args, shown in (
                (["report", "--day", DAY], "Оплаты: 4 на 2450 (карта: 3 на 1950; QR: 1 на 500)"),
                (where + ["doctor"], "[СБОЙ] касса «Kassa1» не зарегистрирована на"),
                (where + ["pay", "100"], "ОШИБКА (код 1): Касса не зарегистрирована на терминале Orvela.")):
            with self.subTest(args[-1]):
                _, text = run_in_console(self.host.command(*args), self.host.env)
                self.assertIn("".join(shown.split()), text)

    def test_another_day_and_bad_usage(self):
        status, out, _ = self.report("--day", "2026-03-09")
        self.assertEqual(status, 0, out)
        self.assertIn("Оплаты:    1 на 999", out)
        status, _, err = self.report("--day", "10.03.2026")
        self.assertEqual(status, 2)
        self.assertIn("YYYY-MM-DD", err)


if __name__ == "__main__":
    unittest.main()
