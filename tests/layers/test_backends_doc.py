"""src/platform/BACKENDS.md keeps a row for every method of the platform interface, every window
option and every navigation fact: one added to platform/platform.h without its Cocoa counterpart
written down fails here."""

import os
import re
import unittest

ROOT = os.environ.get("VANTORO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
HEADER = os.path.join(ROOT, "src", "platform", "platform.h")
DOC = os.path.join(ROOT, "src", "platform", "BACKENDS.md")


def interface_methods(text):
    """The pure virtual methods of the header, by name."""
    return sorted(set(re.findall(r"virtual\s[^;{}]*?\b(\w+)\([^;]*?\)[^;]*?=\s*0;", text, re.S)))


def struct_fields(text, name):
    """The member names of `struct name { ... };` in the header, in order (several names in one
    declaration, as in `int width = 800, height = 600;`, each count)."""
    m = re.search(r"struct\s+" + name + r"\s*\{(.*?)\n\};", text, re.S)
    if not m:
        return []
    body = re.sub(r"//[^\n]*", "", m.group(1))
    fields = []
    for declaration in body.split(";"):
        declaration = " ".join(declaration.split())
        declaration = re.sub(r"<[^<>]*(<[^<>]*>[^<>]*)*>", "", declaration)  # template arguments
        declaration = re.sub(r"\{[^{}]*\}|\"[^\"]*\"", "", declaration)  # initialisers, texts
        if not declaration or "(" in declaration.split("=")[0]:
            continue  # a method, or nothing
        for part in declaration.split(","):
            words = re.findall(r"\w+", part.split("=")[0])
            if words:
                fields.append(words[-1])
    return fields


def section(text, heading):
    """The text of the section whose heading starts with `heading`, up to the next heading."""
    start = text.find(heading)
    if start < 0:
        return ""
    end = text.find("\n#", start + len(heading))
    return text[start:] if end < 0 else text[start:end]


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

    def test_every_window_option_and_navigation_fact_has_its_row(self):
        with open(HEADER, encoding="utf-8") as f:
            header = f.read()
        with open(DOC, encoding="utf-8") as f:
            doc = f.read()
        for struct, heading, at_least in (("WindowOptions", "### Window options", 12),
                                          ("Navigation", "### Navigation facts", 7)):
            fields = struct_fields(header, struct)
            self.assertGreaterEqual(len(fields), at_least, f"the fields of {struct} were not found")
            rows = documented(section(doc, heading))
            missing = [f for f in fields if f not in rows]
            self.assertEqual(missing, [], f"fields of {struct} without a row under {heading!r}")

    def test_the_field_reader_finds_every_member(self):
        header = ("struct WindowOptions {\n  std::string label;  // a, b\n  int width = 800, height = 600;\n"
                  "  std::vector<std::pair<int, int>> pairs;\n  std::function<bool(const X& x)> hook;\n"
                  "  /// text; with a semicolon\n  Rgba background{0, 0, 0};\n  bool ok() const;\n};\n")
        self.assertEqual(struct_fields(header, "WindowOptions"),
                         ["label", "width", "height", "pairs", "hook", "background"])
        doc = "### Window options\n\n| option |\n|---|\n| `label` |\n\n### Next\n\n| `width` |\n"
        self.assertEqual(documented(section(doc, "### Window options")), {"label"})

    def test_the_reader_finds_a_method_that_lacks_a_row(self):
        header = "class A {\n  virtual Result<void> brand_new(int x) = 0;\n  virtual void old() = 0;\n};"
        doc = "| method | thread |\n|---|---|\n| `old` | any |\n"
        self.assertEqual(interface_methods(header), ["brand_new", "old"])
        self.assertNotIn("brand_new", documented(doc))
        self.assertIn("old", documented(doc))


if __name__ == "__main__":
    unittest.main()
