"""Files in trouble: a data directory that cannot be written, a disk that fills up, a token
file and a journal damaged on disk, a process killed while it writes the token file. The
driver never crashes, never loses a journal line it had written, and says in Russian what the
cashier must act on. The data directory is a small file system of its own (tmpfs), which
needs the right to mount: without it the tests that need one are skipped."""
import glob
import json
import os
import random
import signal
import subprocess
import tempfile
import time
import unittest

from harness import Host, WINDOWS, ret, param
from simulator import start_simulator
from test_payments import PaymentsTestCase, card, outcome

JOURNAL_NOT_WRITABLE = "Журнал операций драйвера недоступен для записи: "
TOKENS_NOT_SAVED = "Регистрация не выполнена.\nНе удалось сохранить токены регистрации в файл "
NOT_REGISTERED = "Касса не зарегистрирована на терминале Orvela."


def mount_tmpfs(testcase, path, options):
    """Mounts a tmpfs on path for the test; skips the test where mounting is not allowed."""
    os.makedirs(path, exist_ok=True)
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if proc.returncode != 0:
        raise unittest.SkipTest("cannot mount a tmpfs here: " + proc.stdout.decode(errors="replace").strip())
    testcase.addCleanup(subprocess.run, ["umount", "-l", path], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)


def fill(directory):
    """Writes a file until the disk is full; returns its path."""
    path = os.path.join(directory, "filler.bin")
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass
    return path


class SmallDiskTest(PaymentsTestCase):
    """A registered cash register whose data directory is a tmpfs of 1 MiB."""

    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        mount_tmpfs(self, self.host.data_dir, "size=1m,mode=0700")
        self.sim = start_simulator(self, duration_ms=0)
        out = self.host.run(self.settings() + [["DoAdditionalAction", "s:Register"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), True, out[-1])

    def test_full_disk_starts_nothing_and_keeps_every_line(self):
        first, error = self.pay(1500)
        self.assertIs(first["ok"], True, error)
        with open(os.path.join(self.host.data_dir, "journal.tsv"), "rb") as f:
            before = f.read()
        payments = len(self.sent("/v2/payment"))

        filler = fill(self.host.data_dir)
        full, (code, text) = self.pay(2000)
        self.assertIs(full["ok"], False)
        self.assertEqual(code, 1)
        self.assertTrue(text.startswith(JOURNAL_NOT_WRITABLE), text)
        self.assertIn("Операция не начата", text)
        self.assertEqual(len(self.sent("/v2/payment")), payments)

        os.remove(filler)
        again, error = self.pay(2500)
        self.assertIs(again["ok"], True, error)
        with open(os.path.join(self.host.data_dir, "journal.tsv"), "rb") as f:
            after = f.read()
        self.assertTrue(after.startswith(before))
        self.assertEqual([s[2] for s in self.statuses()], [1500, 1500, 2500, 2500])
        self.assertEqual(glob.glob(os.path.join(self.host.data_dir, "*.room")), [])

    def test_damaged_token_file_asks_for_registration_again(self):
        path = glob.glob(os.path.join(self.host.data_dir, "token_*.txt"))[0]
        with open(path, "rb") as f:
            whole = f.read()
        for damaged in (whole[:40], os.urandom(300), b"", b"\xff\xfe\x00garbage\n=\n"):
            with self.subTest(damaged=damaged[:20]):
                with open(path, "wb") as f:
                    f.write(damaged)
                paid, (code, text) = self.pay(1500)
                self.assertIs(paid["ok"], False)
                self.assertEqual(code, 1)
                self.assertTrue(text.startswith(NOT_REGISTERED), text)
        self.assertEqual(self.sent("/v2/payment"), [])
        out = self.host.run(self.settings() + [["DoAdditionalAction", "s:Register"], ["GetLastError", "e"]])
        self.assertIs(ret(out[-2]), True, out[-1])
        paid, error = self.pay(1500)
        self.assertIs(paid["ok"], True, error)

    def test_damaged_journal_loses_no_other_record(self):
        first, _ = self.pay(1500)
        path = os.path.join(self.host.data_dir, "journal.tsv")
        with open(path, "ab") as f:
            # Garbage, a line broken in a UTF-8 sequence, and a last line without its LF.
            f.write(os.urandom(200).replace(b"\n", b" ") + b"\n" + b"1\tX\tpayment\t9\t\xd0\n" +
                    b"1760000000\tP-torn\tpayment\t700\tcard\t1234")
        with open(path, "rb") as f:
            damaged = f.read()
        second, error = self.pay(2000)
        self.assertIs(second["ok"], True, error)
        with open(path, "rb") as f:
            self.assertTrue(f.read().startswith(damaged))

        # The records on both sides of the damage still count: the reversal finds the newest
        # payment, and the refund limit of the first one comes from its record.
        out = self.host.run(self.settings() + [["EmergencyReversal", "s:1"], ["GetLastError", "e"]])
        self.assertEqual((ret(out[-2]), ret(out[-1])), (True, 0), out[-1])
        self.assertEqual(self.sim.operations()[-1]["amount"], 2000)
        results = self.run_card(card("ReturnPaymentByPaymentCard", 1500, rrn=first["rrn"]),
                                card("ReturnPaymentByPaymentCard", 1, rrn=first["rrn"]))
        self.assertIs(results[0][0]["ok"], True, results[0][1])
        self.assertIs(results[1][0]["ok"], False)
        self.assertEqual(len(self.sent("/v2/refund")), 2)


class ReadOnlyDataDirectoryTest(unittest.TestCase):
    def test_registration_and_payment_say_what_is_wrong(self):
        host = Host()
        self.addCleanup(host.close)
        mount_tmpfs(self, host.data_dir, "size=1m,ro")
        sim = start_simulator(self, duration_ms=0)
        settings = [["SetParameter", "s:Address", "s:127.0.0.1"], ["SetParameter", "s:Port", f"i:{sim.port}"],
                    ["SetParameter", "s:ShowStatusWindow", "b:false"], ["Open", "e"]]
        out = host.run(settings + [["DoAdditionalAction", "s:Register"], ["GetLastError", "e"],
                                   card("PayByPaymentCard", 1500), ["GetLastError", "e"]])
        self.assertIs(ret(out[-4]), False)
        self.assertTrue(param(out[-3], 0).startswith(TOKENS_NOT_SAVED), param(out[-3], 0))
        self.assertIs(outcome(out[-2])["ok"], False)
        self.assertEqual(ret(out[-1]), 1)
        self.assertTrue(param(out[-1], 0).startswith(JOURNAL_NOT_WRITABLE), param(out[-1], 0))
        self.assertEqual([r for r in sim.requests() if r["path"] == "/v2/payment"], [])


@unittest.skipIf(WINDOWS, "the process is killed natively; the Windows side replaces the file the same way")
class KilledWhileWritingTokensTest(PaymentsTestCase):
    def test_old_or_new_token_file_survives_never_a_mix(self):
        pattern = os.path.join(self.host.data_dir, "token_*.txt")
        seen = set()
        rng = random.Random(7)
        script = "".join('["DoAdditionalAction", "s:Register"]\n' for _ in range(200))
        prelude = "".join(json.dumps(line, ensure_ascii=False) + "\n" for line in self.settings())
        for _ in range(12):
            proc = subprocess.Popen(self.host.command("script"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, env=self.host.env)
            proc.stdin.write((prelude + script).encode())
            proc.stdin.close()
            # The kill falls among the registrations that follow the first, however slowly the
            # program starts (under an emulator it takes longer than the whole window).
            for _ in range(len(self.settings()) + 1):
                proc.stdout.readline()
            time.sleep(rng.uniform(0.05, 0.4))
            proc.send_signal(signal.SIGKILL)
            proc.wait(timeout=30)
            proc.stdout.close()
            files = glob.glob(pattern)
            self.assertEqual(len(files), 1, files)
            with open(files[0], encoding="utf-8") as f:
                lines = f.read().split("\n")
            self.assertEqual([l.split("=", 1)[0] for l in lines[:4]],
                             ["accessToken", "refreshToken", "expires", "terminalId"], lines)
            seen.add(lines[0])
        # The file left is a whole one the driver reads as a registration. Its tokens may be older
        # than the terminal's: a kill between the terminal's answer and the write leaves the old
        # file, and the terminal has replaced those tokens; the terminal then says so.
        paid, (code, text) = self.pay(1500)
        if not paid["ok"]:
            self.assertFalse(text.startswith(NOT_REGISTERED), text)
        self.assertGreater(len(seen), 1)


if __name__ == "__main__":
    unittest.main()
