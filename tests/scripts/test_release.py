"""scripts/release.sh on a prebuilt bundle (--bundle) with a real minisign key: the update package
is reproducible (the same bundle gives the same bytes whatever its files' times, owner and creation
order), its archive is laid out as the shell's installer expects, and with SOURCE_DATE_EPOCH the
whole output repeats byte for byte."""

import base64
import gzip
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

SOURCE = os.environ.get("VANTORO_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
RELEASE = os.path.join(SOURCE, "scripts", "release.sh")

# The bundle's files: path under Vantoro.app, bytes, mode.
BUNDLE = [
    ("Contents/Info.plist", b"<plist/>\n", 0o644),
    ("Contents/MacOS/Vantoro", b"#!/bin/sh\necho shell\n", 0o755),
    ("Contents/Resources/install.sh", b"#!/bin/sh\necho install\n", 0o755),
    ("Contents/Resources/gateway/main/cli.js", b"'use strict';\n", 0o644),
    ("Contents/Resources/gateway/main/server.js", b"'use strict';\n// server\n", 0o644),
    ("Contents/Resources/gateway/contract.json", b"{}\n", 0o644),
    ("Contents/Resources/icons/a.png", b"\x89PNG\r\n", 0o644),
    ("Contents/Resources/icons/b.png", b"\x89PNG\r\n\x1a\n", 0o644),
]


def make_bundle(path, reverse, mtime, owner=None):
    """Writes BUNDLE under `path`, in the given order, every entry with time stamp `mtime` (and
    owned by `owner` when given)."""
    entries = list(reversed(BUNDLE)) if reverse else BUNDLE
    for relative, data, mode in entries:
        file = os.path.join(path, relative)
        os.makedirs(os.path.dirname(file), exist_ok=True)
        with open(file, "wb") as f:
            f.write(data)
        os.chmod(file, mode)
    # A group-writable file, as a loose umask leaves it: the package must not carry the bit.
    os.chmod(os.path.join(path, "Contents/Resources/icons/a.png"), 0o664)
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            os.utime(os.path.join(folder, name), (mtime, mtime))
    os.utime(path, (mtime, mtime))
    if owner is not None:
        for folder, dirs, files in os.walk(path):
            for name in dirs + files:
                os.lchown(os.path.join(folder, name), owner, owner)


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vantoro-release-")
        cls.secret = os.path.join(cls.tmp, "key.sec")
        cls.public = os.path.join(cls.tmp, "key.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", cls.public, "-s", cls.secret],
                       check=True, capture_output=True, timeout=60)
        cls.first = os.path.join(cls.tmp, "one", "Vantoro.app")
        cls.second = os.path.join(cls.tmp, "two", "Other.app")
        make_bundle(cls.first, reverse=False, mtime=1_600_000_000)
        # Another owner where the test may give one away (as root).
        make_bundle(cls.second, reverse=True, mtime=1_700_000_000,
                    owner=4321 if os.geteuid() == 0 else None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def release(self, bundle, out, epoch=None):
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        if epoch is not None:
            env["SOURCE_DATE_EPOCH"] = str(epoch)
        result = subprocess.run(
            ["bash", RELEASE, "--bundle", bundle, "--key", self.secret, "--version", "2.1.0",
             "--url-base", "https://127.0.0.1/download/linux/x86_64", "--notes", "说明",
             "--out", os.path.join(self.tmp, out)],
            env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return os.path.join(self.tmp, out)

    def read(self, folder, name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def test_the_same_bundle_gives_the_same_package_bytes(self):
        one = self.release(self.first, "out-one")
        two = self.release(self.second, "out-two")
        package = "Vantoro-2.1.0.app.tar.gz"
        self.assertEqual(self.read(one, package), self.read(two, package))

        data = self.read(one, package)
        # gzip header: no file name (FLG.FNAME) and no time (MTIME zero).
        self.assertEqual(data[:2], b"\x1f\x8b")
        self.assertEqual(data[3] & 0x08, 0)
        self.assertEqual(data[4:8], b"\0\0\0\0")
        with tarfile.open(os.path.join(one, package)) as tar:
            members = tar.getmembers()
        names = [m.name for m in members]
        self.assertEqual(names[0], "Vantoro.app")
        self.assertTrue(all(n == "Vantoro.app" or n.startswith("Vantoro.app/") for n in names))
        # Sorted by name within each folder, as tar --sort=name walks: the whole list is then
        # sorted by path components.
        self.assertEqual(names, sorted(names, key=lambda n: n.split("/")))
        self.assertEqual(len({m.mtime for m in members}), 1)
        self.assertTrue(all(m.uid == 0 and m.gid == 0 and m.uname == "" and m.gname == ""
                            for m in members))
        modes = {m.name: m.mode for m in members}
        self.assertEqual(modes["Vantoro.app/Contents/MacOS/Vantoro"], 0o755)
        self.assertEqual(modes["Vantoro.app/Contents/Resources/icons/a.png"], 0o644)
        self.assertEqual(modes["Vantoro.app/Contents/Info.plist"], 0o644)
        with tarfile.open(os.path.join(one, package)) as tar:
            self.assertEqual(tar.extractfile("Vantoro.app/Contents/Resources/gateway/main/cli.js")
                             .read(), b"'use strict';\n")

        # The signature is the package's, and the manifest carries it.
        subprocess.run(["minisign", "-Vm", os.path.join(one, package), "-p", self.public],
                       check=True, capture_output=True, timeout=60)
        manifest = json.loads(self.read(one, "latest.json"))
        signature = base64.b64encode(self.read(one, package + ".minisig")).decode()
        self.assertEqual(manifest["platforms"]["linux-x86_64"]["signature"], signature)
        self.assertEqual(manifest["platforms"]["linux-x86_64"]["url"],
                         "https://127.0.0.1/download/linux/x86_64/" + package)

    def test_with_a_source_date_every_output_file_repeats(self):
        one = self.release(self.first, "epoch-one", epoch=1_234_567_890)
        two = self.release(self.second, "epoch-two", epoch=1_234_567_890)
        files = sorted(os.listdir(one))
        self.assertEqual(files, sorted(os.listdir(two)))
        self.assertEqual(files, ["README.txt", "Vantoro-2.1.0.app.tar.gz",
                                 "Vantoro-2.1.0.app.tar.gz.minisig", "latest.json"])
        for name in files:
            self.assertEqual(self.read(one, name), self.read(two, name), name)
        self.assertEqual(json.loads(self.read(one, "latest.json"))["pub_date"],
                         "2009-02-13T23:31:30Z")
        with tarfile.open(os.path.join(one, "Vantoro-2.1.0.app.tar.gz")) as tar:
            self.assertEqual({m.mtime for m in tar.getmembers()}, {1_234_567_890})
        self.assertIn(b"timestamp:1234567890\t", self.read(one, "Vantoro-2.1.0.app.tar.gz.minisig"))
        # The README names the runtime packages the installer checks.
        self.assertIn("sudo apt-get install libwebkit2gtk-4.1-0 libgtk-3-0 ",
                      self.read(one, "README.txt").decode())

    def test_a_bad_source_date_is_refused_and_writes_no_package(self):
        out = os.path.join(self.tmp, "bad-epoch")
        env = dict(os.environ, SOURCE_DATE_EPOCH="yesterday")
        result = subprocess.run(
            ["bash", RELEASE, "--bundle", self.first, "--key", self.secret, "--version", "2.1.0",
             "--url-base", "https://127.0.0.1/d", "--out", out],
            env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 2)
        self.assertIn("SOURCE_DATE_EPOCH", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "Vantoro-2.1.0.app.tar.gz")))


if __name__ == "__main__":
    unittest.main()
