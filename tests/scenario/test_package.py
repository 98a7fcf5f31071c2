"""The archive the host platform installs: its manifest and the libraries it names, each of
which loads in orvela-host. Needs both builds, so it runs with the Windows scenarios, after
the native build has finished."""
import os
import subprocess
import tempfile
import unittest
import xml.dom.minidom
import zipfile

from harness import WINDOWS, run_program

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAMESPACE = "http://v8.1c.ru/8.2/addin/bundle"


@unittest.skipUnless(WINDOWS, "needs both builds: runs with the Windows scenarios")
class PackageTest(unittest.TestCase):
    def test_archive_manifest_and_libraries(self):
        work = tempfile.mkdtemp(prefix="orvela-package-test-")
        archive_path = os.path.join(work, "package.zip")
        subprocess.run(["python3", os.path.join(ROOT, "tools", "package.py"), "--out", archive_path], check=True,
                       stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(archive_path) as archive:
            names = set(archive.namelist())
            archive.extractall(work)
        self.assertEqual(names, {"MANIFEST.XML", "OrvelaSmartPOS_x64.dll", "libOrvelaSmartPOS_x64.so"})

        with open(os.path.join(work, "MANIFEST.XML"), "rb") as f:
            manifest = f.read()
        self.assertFalse(manifest.startswith(b"\xef\xbb\xbf"))
        bundle = xml.dom.minidom.parseString(manifest).documentElement
        self.assertEqual((bundle.localName, bundle.namespaceURI), ("bundle", NAMESPACE))
        components = {c.getAttribute("os"): c for c in bundle.getElementsByTagName("component")}
        self.assertEqual(set(components), {"Windows", "Linux"})
        for c in components.values():
            self.assertEqual((c.getAttribute("type"), c.getAttribute("arch")), ("native", "x86_64"))
            self.assertIn(c.getAttribute("path"), names)

        hosts = {"Linux": [os.path.join(ROOT, "dist", "linux-x86_64", "orvela-host")],
                 "Windows": [os.environ["ORVELA_EMULATOR"], os.path.join(ROOT, "dist", "windows-x86_64",
                                                                          "orvela-host.exe")]}
        for os_name, host in hosts.items():
            library = os.path.join(work, components[os_name].getAttribute("path"))
            status, out, err = run_program(host + ["--lib", library, "script"], dict(os.environ, XDG_DATA_HOME=work),
                                           b'["GetVersion"]\n')
            self.assertEqual(status, 0, (os_name, err))
            out = out.decode()
            self.assertIn('"v":"1.2.1.0"', out, os_name)


if __name__ == "__main__":
    unittest.main()
