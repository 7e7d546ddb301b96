"""A restart after an update whose relauncher cannot start: the real installer exchanges the bundle
under the running program, whose own executable is then the old, deleted file; the restart must
start the new bundle's executable by its path."""

import io
import os
import shutil
import tarfile
import unittest

import harness

NEW_EXECUTABLE = b"""#!/bin/sh
echo "new bundle $0 $*"
"""


def relaunch_probe():
    return harness.built_program("VANTORO_RELAUNCH_PROBE", "relaunch_probe")


def add_file(tar, name, data, mode):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    tar.addfile(info, io.BytesIO(data))


class RelaunchTest(harness.ShellCase):
    seed_node = False

    def test_restart_after_an_exchange_starts_the_new_bundle_by_its_path(self):
        bundle = os.path.join(self.tmp, "程序 目录", "Vantoro.app")
        macos = os.path.join(bundle, "Contents", "MacOS")
        os.makedirs(macos)
        executable = os.path.join(macos, "Vantoro")
        shutil.copy(relaunch_probe(), executable)
        with open(os.path.join(bundle, "Contents", "Info.plist"), "w") as f:
            f.write("<plist>old</plist>\n")

        archive = os.path.join(self.tmp, "update.tar.gz")
        with tarfile.open(archive, "w:gz") as tar:
            add_file(tar, "Vantoro.app/Contents/MacOS/Vantoro", NEW_EXECUTABLE, 0o755)
            add_file(tar, "Vantoro.app/Contents/Info.plist", b"<plist>new</plist>\n", 0o644)

        probe = self.start_process([executable, archive])
        self.assertEqual(probe.wait(timeout=60), 0, harness.read_text(probe.stderr_path))
        self.assertEqual(harness.output_lines(probe), [
            f"life 1 exe={executable}",
            f"installed {bundle}",
            "event exit",
            # Same process, same arguments, the executable now at the bundle's path.
            f"new bundle {executable} {archive}",
        ])
        with open(os.path.join(bundle, "Contents", "Info.plist")) as f:
            self.assertEqual(f.read(), "<plist>new</plist>\n")


if __name__ == "__main__":
    unittest.main()
