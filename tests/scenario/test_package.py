"""The archive the host platform installs: its manifest and the four libraries it names, each
of which loads in orvela-host (the 32-bit Linux one under qemu-i386; the 32-bit Windows one, which
nothing here can run, is checked for its format). Needs every build, so it runs with the Windows
scenarios, after the native build has finished."""
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.dom.minidom
import zipfile

from harness import WINDOWS, run_program

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAMESPACE = "http://v8.1c.ru/8.2/addin/bundle"
QEMU = os.path.join(ROOT, "tools", "qemu-i386-run")


@unittest.skipUnless(WINDOWS, "needs every build: runs with the Windows scenarios")
class PackageTest(unittest.TestCase):
    def test_archive_manifest_and_libraries(self):
        work = tempfile.mkdtemp(prefix="orvela-package-test-")
        archive_path = os.path.join(work, "package.zip")
        subprocess.run(["python3", os.path.join(ROOT, "tools", "package.py"), "--out", archive_path], check=True,
                       stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(archive_path) as archive:
            names = set(archive.namelist())
            archive.extractall(work)
        self.assertEqual(names, {"MANIFEST.XML", "OrvelaSmartPOS_x64.dll", "libOrvelaSmartPOS_x64.so",
                                 "OrvelaSmartPOS_x86.dll", "libOrvelaSmartPOS_x86.so"})

        with open(os.path.join(work, "MANIFEST.XML"), "rb") as f:
            manifest = f.read()
        self.assertFalse(manifest.startswith(b"\xef\xbb\xbf"))
        bundle = xml.dom.minidom.parseString(manifest).documentElement
        self.assertEqual((bundle.localName, bundle.namespaceURI), ("bundle", NAMESPACE))
        components = {(c.getAttribute("os"), c.getAttribute("arch")): c
                      for c in bundle.getElementsByTagName("component")}
        self.assertEqual(set(components), {("Windows", "x86_64"), ("Linux", "x86_64"),
                                           ("Windows", "i386"), ("Linux", "i386")})
        for c in components.values():
            self.assertEqual(c.getAttribute("type"), "native")
            self.assertIn(c.getAttribute("path"), names)

        hosts = {("Linux", "x86_64"): [os.path.join(ROOT, "dist", "linux-x86_64", "orvela-host")],
                 ("Windows", "x86_64"): [os.environ["ORVELA_EMULATOR"],
                                         os.path.join(ROOT, "dist", "windows-x86_64", "orvela-host.exe")],
                 ("Linux", "i386"): [QEMU, os.path.join(ROOT, "dist", "linux-x86", "orvela-host")]}
        for key, host in hosts.items():
            library = os.path.join(work, components[key].getAttribute("path"))
            status, out, err = run_program(host + ["--lib", library, "script"], dict(os.environ, XDG_DATA_HOME=work),
                                           b'["GetVersion"]\n')
            self.assertEqual(status, 0, (key, err))
            out = out.decode()
            self.assertIn('"v":"1.2.1.0"', out, key)

        library = os.path.join(work, components[("Windows", "i386")].getAttribute("path"))
        text = subprocess.run([shutil.which("x86_64-w64-mingw32-objdump") or "objdump", "-f", library],
                              stdout=subprocess.PIPE, check=True).stdout.decode()
        self.assertIn("file format pei-i386", text)


if __name__ == "__main__":
    unittest.main()
