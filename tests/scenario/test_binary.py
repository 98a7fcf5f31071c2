"""The library file itself: what it exports and what it needs from the system."""
import os
import re
import shutil
import subprocess
import unittest

from harness import WINDOWS

EXPORTS = {"GetClassNames", "GetClassObject", "DestroyObject"}
# DLLs every Windows installation has; the add-in may import from these only.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
               "oleaut32.dll", "msvcrt.dll", "winhttp.dll", "crypt32.dll", "comctl32.dll", "msimg32.dll",
               "shcore.dll", "uxtheme.dll", "ws2_32.dll", "bcrypt.dll", "shlwapi.dll",
               "secur32.dll"}


class BinaryTest(unittest.TestCase):
    def test_exports_and_imports(self):
        lib = os.environ["ORVELA_LIB"]
        if WINDOWS:
            objdump = shutil.which("x86_64-w64-mingw32-objdump")
            if not objdump:
                self.skipTest("no mingw objdump")
            text = subprocess.run([objdump, "-p", lib], stdout=subprocess.PIPE, check=True).stdout.decode()
            imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", text)}
            self.assertTrue(imports)
            self.assertLessEqual(imports, SYSTEM_DLLS, "imports beyond the system DLLs")
            table = text.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
            self.assertEqual(set(re.findall(r"\]\s+(\w+)", table)), EXPORTS)
            # The export directory names the file itself, whichever of the two widths it is.
            self.assertRegex(text, r"Name\s+\S+ " + re.escape(os.path.basename(lib)))
            width = "pei-i386" if lib.endswith("_x86.dll") else "pei-x86-64"
            self.assertRegex(text, r"file format " + width)
        else:
            text = subprocess.run(["nm", "-D", "--defined-only", lib], stdout=subprocess.PIPE,
                                  check=True).stdout.decode()
            symbols = {line.split()[-1] for line in text.splitlines() if " T " in line or " W " in line}
            self.assertEqual(symbols, EXPORTS)


if __name__ == "__main__":
    unittest.main()
