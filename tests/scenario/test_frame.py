"""The add-in as the host loads it: exports, interface slots, the method table, call checks.

Everything goes through orvela-host, which calls by raw slot numbers of the platform's ABI:
a wrong vtable or value layout shows here as a wrong answer or a crash.
"""
import unittest

from harness import Host, ret, param


class FrameTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()

    def tearDown(self):
        self.host.close()

    def test_what_a_host_sees(self):
        out = self.host.run([
            ["@GetClassNames"],
            ["@GetClassNames"],
            ["@GetInfo"],
            ["GetVersion"],
            ["@Init"],
            ["@FindMethod", "подключить"],
            ["@FindMethod", "ОТКРЫТЬ"],
            ["@GetMethodName", 19, 0],
            ["@GetMethodName", 0, 1],
            ["@GetNParams", 18],
            ["@GetParamDefValue", 12, 7],
            ["@GetParamDefValue", 12, 6],
            ["@HasRetVal", 3],
            ["@RegisterExtensionAs"],
            ["@GetNProps"],
            ["@FindProp", "x"],
            ["@SetLocale", "en"],
            ["GetInterfaceRevision"],
            ["@CallAsFunc", 24, "e", "e"],
            ["@GetClassObject"],
        ])
        self.assertEqual(out[0]["result"], "OrvelaSmartPOS")
        self.assertEqual(out[0]["pointer"], out[1]["pointer"])
        self.assertEqual(out[2]["result"], 2000)
        self.assertEqual(out[3]["ret"], {"vt": 22, "v": "1.2.1.0"})
        self.assertTrue(out[4]["result"])
        self.assertEqual(out[5]["result"], 5)
        self.assertEqual(out[6]["result"], 5)
        self.assertEqual(out[7]["result"], "GetCardParametrs")
        self.assertEqual(out[8]["result"], "ПолучитьРевизиюИнтерфейса")
        self.assertEqual(out[9]["result"], 9)
        self.assertEqual((out[10]["result"], out[10]["ret"]), (True, {"vt": 3, "v": -7777}))
        self.assertEqual((out[11]["result"], out[11]["ret"]), (False, {"vt": 0, "v": None}))
        self.assertTrue(out[12]["result"])
        self.assertEqual((out[13]["result"], ret(out[13])), (True, "OrvelaSmartPOS"))
        self.assertEqual((out[14]["result"], out[15]["result"]), (0, -1))
        self.assertEqual(out[17]["ret"], {"vt": 3, "v": 3004})
        self.assertEqual(ret(out[18]), "1.2.1.0")
        self.assertEqual(out[19]["result"], 0)  # the slot is taken
        self.assertIn("  Драйвер Orvela Smart POS 1.2.1.0 загружен\r\n", self.host.log_text())

    def test_too_few_parameters(self):
        line = self.host.call("SetParameter", "Address")
        self.assertFalse(line["result"])
        self.assertEqual(line["ret"], {"vt": 0, "v": None})
        self.assertIn("  Метод SetParameter: передано параметров 1, ожидается 2\r\n", self.host.log_text())

    def test_without_memory_texts_stay_empty(self):
        for option in ("--no-memory-manager", "--refuse-alloc"):
            with self.subTest(option=option):
                out = self.host.run([["@RegisterExtensionAs"], ["GetVersion"], ["@GetMethodName", 5, 0],
                                     ["GetParameters", "s:old"], ["GetInterfaceRevision"]], options=[option])
                self.assertEqual((out[0]["result"], ret(out[0])), (False, None))
                self.assertEqual(out[1]["ret"], {"vt": 0, "v": None})
                self.assertIsNone(out[2]["result"])
                self.assertEqual((ret(out[3]), out[3]["params"][0]["vt"]), (True, 0))
                self.assertEqual(ret(out[4]), 3004)

    def test_destroy_and_create_again(self):
        out = self.host.run([["@DestroyObject"], ["@DestroyObject"], ["@GetInfo"],
                             ["@GetClassObject"], ["@setMemManager"], ["GetVersion"]])
        self.assertEqual([o.get("result") for o in out[:2]], [0, -1])
        self.assertIn("no component object", out[2]["error"])
        self.assertEqual(out[3]["result"], 1)
        self.assertEqual(ret(out[5]), "1.2.1.0")

    def test_bad_lines_are_reported_and_the_script_goes_on(self):
        out = self.host.run([["NoSuchMethod"], ["GetVersion", "x:1"], ["GetVersion"]])
        self.assertIn("FindMethod gave -1", out[0]["error"])
        self.assertIn("unknown value form", out[1]["error"])
        self.assertEqual(ret(out[2]), "1.2.1.0")
        self.assertIn("  FindMethod: метод не найден: NoSuchMethod\r\n", self.host.log_text())

    def test_parameters_of_every_type_reach_the_driver(self):
        # SetApplicationInformation logs its parameter as text: a window on variantToText.
        forms = [("s:Касса №1", "Касса №1"), ("p:abc", "abc"), ("i:-5", "-5"), ("l:-9000000000", "-9000000000"),
                 ("u:7", "7"), ("d:12.5", "12.50"), ("f:150", "150"), ("b:true", "true"), ("e", ""),
                 ({"vt": 2, "v": -3}, "-3"), ({"vt": 7, "v": 1}, "")]
        out = self.host.run([["SetApplicationInformation", form] for form, _ in forms])
        log = self.host.log_text()
        for (form, text), line in zip(forms, out):
            self.assertTrue(ret(line), form)
            self.assertIn(f"  SetApplicationInformation: {text}\r\n", log)

    def test_call_as_proc_writes_out_parameters(self):
        line = self.host.run([["@CallAsProc", "GetLastError", "s:old"]])[0]
        self.assertTrue(line["result"])
        self.assertNotIn("ret", line)
        self.assertEqual(param(line, 0), "")


if __name__ == "__main__":
    unittest.main()
