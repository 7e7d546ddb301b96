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

PLIST = (b"<plist><dict>\n  <key>CFBundleShortVersionString</key>\n  <string>%s</string>\n"
         b"</dict></plist>\n")

# The bundle's files: path under Vantoro.app, bytes, mode. The program carries the public key as
# the shell does (set by setUpClass).
BUNDLE = [
    ("Contents/Info.plist", PLIST % b"2.1.0", 0o644),
    ("Contents/MacOS/Vantoro", b"#!/bin/sh\necho shell\n", 0o755),
    ("Contents/Resources/install.sh", b"#!/bin/sh\necho install\n", 0o755),
    ("Contents/Resources/gateway/main/cli.js", b"'use strict';\n", 0o644),
    ("Contents/Resources/gateway/main/server.js", b"'use strict';\n// server\n", 0o644),
    ("Contents/Resources/gateway/contract.json", b"{}\n", 0o644),
    ("Contents/Resources/icons/a.png", b"\x89PNG\r\n", 0o644),
    ("Contents/Resources/icons/b.png", b"\x89PNG\r\n\x1a\n", 0o644),
]


def make_bundle(path, reverse, mtime, owner=None, pubkey=b"", version=b"2.1.0"):
    """Writes BUNDLE under `path`, in the given order, every entry with time stamp `mtime` (and
    owned by `owner` when given), the program holding `pubkey`, Info.plist naming `version`."""
    entries = list(reversed(BUNDLE)) if reverse else BUNDLE
    for relative, data, mode in entries:
        if relative == "Contents/MacOS/Vantoro":
            data += b"# key " + pubkey + b"\n"
        elif relative == "Contents/Info.plist":
            data = PLIST % version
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
        with open(cls.public, "rb") as f:
            cls.pubkey = base64.b64encode(f.read())
        cls.first = os.path.join(cls.tmp, "one", "Vantoro.app")
        cls.second = os.path.join(cls.tmp, "two", "Other.app")
        make_bundle(cls.first, reverse=False, mtime=1_600_000_000, pubkey=cls.pubkey)
        # Another owner where the test may give one away (as root).
        make_bundle(cls.second, reverse=True, mtime=1_700_000_000,
                    owner=4321 if os.geteuid() == 0 else None, pubkey=cls.pubkey)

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


    def test_what_would_strand_users_is_refused_before_anything_is_built_or_written(self):
        other_secret = os.path.join(self.tmp, "other.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(self.tmp, "other.pub"),
                        "-s", other_secret], check=True, capture_output=True, timeout=60)
        short = os.path.join(self.tmp, "short", "Vantoro.app")
        make_bundle(short, reverse=False, mtime=1_600_000_000, pubkey=self.pubkey, version=b"2.1")
        pubkey = self.pubkey.decode()
        url = "https://127.0.0.1/download/linux/x86_64"
        build = ["--key", self.secret, "--url-base", url]
        bundle = ["--key", self.secret, "--url-base", url, "--bundle", self.first]
        # name, arguments, what the reason names
        cases = [
            ("a build without host and key", build, "--host and --pubkey are required"),
            ("a build without a key", build + ["--host", "u.example.com"], "--host and --pubkey are required"),
            ("a build of a version that is no semantic version",
             build + ["--host", "u.example.com", "--pubkey", pubkey, "--version", "2.1"],
             "not a semantic version"),
            ("a build whose key is not the secret key's",
             ["--key", other_secret, "--url-base", url, "--host", "u.example.com", "--pubkey", pubkey],
             "does not belong to the public key"),
            ("a build with a public key that is not one",
             build + ["--host", "u.example.com", "--pubkey", "bm90IGEga2V5"], "not the Base64 of a minisign"),
            ("a bundle signed with another key", ["--key", other_secret, "--url-base", url, "--bundle", self.first],
             "does not belong to the public key"),
            ("a version other than the bundle's", bundle + ["--version", "2.2.0"],
             "not the bundle's own version 2.1.0"),
            ("a bundle of a version that is no semantic version",
             ["--key", self.secret, "--url-base", url, "--bundle", short], "not a semantic version"),
            ("a plain http url base", ["--key", self.secret, "--url-base", "http://127.0.0.1/d",
                                       "--bundle", self.first], "must be an https URL"),
            ("a url base without a scheme", ["--key", self.secret, "--url-base", "127.0.0.1/d",
                                             "--bundle", self.first], "must be an https URL"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                work = tempfile.mkdtemp(dir=self.tmp)
                out, build_dir = os.path.join(work, "out"), os.path.join(work, "build")
                result = subprocess.run(["bash", RELEASE, *args, "--out", out, "--build-dir", build_dir],
                                        capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertEqual(os.listdir(work), [])  # nothing built, nothing written

        # The legitimate release beside them: the bundle's own version given explicitly, its key.
        self.assertTrue(os.path.exists(os.path.join(
            self.release(self.first, "explicit-version"), "Vantoro-2.1.0.app.tar.gz")))

        # The build refuses a compiled-in key the shell could not decode; it takes either form.
        probe = os.path.join(self.tmp, "key_check.cmake")
        with open(probe, "w") as f:
            f.write("list(APPEND CMAKE_MODULE_PATH ${MODULE_DIR})\ninclude(VantoroUpdateKey)\n"
                    "vantoro_check_update_pubkey(\"${KEY}\")\n")
        key_line = base64.b64decode(self.pubkey).decode().splitlines()[1]
        for key, accepted in [(pubkey, True), (key_line, True), (pubkey[:100], False),
                              (base64.b64encode(b"untrusted comment: x\nRWQ=\n").decode(), False),
                              ("RW" + key_line[2:-1] + "!", False), ("", False)]:
            with self.subTest(key=key):
                result = subprocess.run(["cmake", "-DMODULE_DIR=" + os.path.join(SOURCE, "cmake"),
                                         "-DKEY=" + key, "-P", probe], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode == 0, accepted, result.stderr)
                if not accepted:
                    self.assertIn("VANTORO_UPDATE_PUBKEY", result.stderr)


if __name__ == "__main__":
    unittest.main()
