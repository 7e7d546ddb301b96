"""The configure-time guard of cmake/VantoroHelpers.cmake on a made-up project: a shipped library
may not link a test-only one (defined under tests/, or marked), whether privately or publicly,
while a test program links both."""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("VANTORO_SOURCE_DIR", os.path.join(HERE, "..", ".."))


def configure(plant):
    with tempfile.TemporaryDirectory() as build:
        done = subprocess.run(
            ["cmake", "-S", os.path.join(HERE, "test_only_guard"), "-B", build,
             f"-DVANTORO_CMAKE_DIR={os.path.join(ROOT, 'cmake')}", f"-DPLANT={plant}"],
            capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout + done.stderr


class TestOnlyGuard(unittest.TestCase):
    def test_a_shipped_target_never_links_test_code(self):
        for plant, refused in (("none", None), ("folder", "support"), ("marked", "marked")):
            with self.subTest(plant=plant):
                rc, out = configure(plant)
                if refused is None:
                    self.assertEqual(rc, 0, out)
                else:
                    self.assertNotEqual(rc, 0, out)
                    self.assertIn(f"shipped ships and links {refused}, which exists for tests only",
                                  " ".join(out.split()))


if __name__ == "__main__":
    unittest.main()
