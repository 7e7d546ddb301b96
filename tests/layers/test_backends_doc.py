"""src/platform/BACKENDS.md keeps a row for every method of the platform interface: a method added to
platform/platform.h without its Cocoa counterpart written down fails here."""

import os
import re
import unittest

ROOT = os.environ.get("VANTORO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
HEADER = os.path.join(ROOT, "src", "platform", "platform.h")
DOC = os.path.join(ROOT, "src", "platform", "BACKENDS.md")


def interface_methods(text):
    """The pure virtual methods of the header, by name."""
    return sorted(set(re.findall(r"virtual\s[^;{}]*?\b(\w+)\([^;]*?\)[^;]*?=\s*0;", text, re.S)))


def documented(text):
    """The names in the first cell of every table row."""
    names = set()
    for line in text.splitlines():
        if line.startswith("| "):
            first = line.split("|")[1]
            names.update(re.findall(r"`(\w+)`", first))
    return names


class BackendsDoc(unittest.TestCase):
    def test_every_platform_method_has_its_row(self):
        with open(HEADER, encoding="utf-8") as f:
            methods = interface_methods(f.read())
        with open(DOC, encoding="utf-8") as f:
            rows = documented(f.read())
        self.assertGreater(len(methods), 30, "the header's methods were not found")
        missing = [m for m in methods if m not in rows]
        self.assertEqual(missing, [], "methods of platform.h without a row in BACKENDS.md")

    def test_the_reader_finds_a_method_that_lacks_a_row(self):
        header = "class A {\n  virtual Result<void> brand_new(int x) = 0;\n  virtual void old() = 0;\n};"
        doc = "| method | thread |\n|---|---|\n| `old` | any |\n"
        self.assertEqual(interface_methods(header), ["brand_new", "old"])
        self.assertNotIn("brand_new", documented(doc))
        self.assertIn("old", documented(doc))


if __name__ == "__main__":
    unittest.main()
