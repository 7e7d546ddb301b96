"""scripts/check_contract.py on small made-up trees: a contract value written in code or in a
literal of a production file is found (C++ and the gateway's JavaScript), the same value in a
comment, a test file or as part of a longer name is not, and a gateway guide whose tables differ from
contract.json is refused until --write brings them back. And cmake/GenerateContract.cmake, which
writes the shell's header from the same file, on that contract and on broken ones."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("VANTORO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check_contract.py")
GENERATOR = os.path.join(ROOT, "cmake", "GenerateContract.cmake")

CONTRACT = {
    "about": "made up",
    "stdout": {"title": "Standard output", "entries": {
        "refreshKeyword": {"value": "vantoro-refresh", "about": "refresh | reload"},
        "readyMarker": {"value": "vantoro-ready ", "about": "ready"}}},
    "environment": {"title": "Environment", "entries": {
        "tokenEnv": {"value": "VANTORO_GATEWAY_TOKEN", "about": "token"},
        "defaultPort": {"value": 8787, "about": "port"}}},
    "http": {"title": "HTTP", "entries": {
        "modePath": {"value": "/local/mode", "about": "mode"},
        "errorElementId": {"value": "err", "about": "short"}}},
}

found = importlib.util.spec_from_file_location("check_contract", SCRIPT)
check_contract = importlib.util.module_from_spec(found)
found.loader.exec_module(check_contract)


class CheckContract(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vantoro-contract-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.write("gateway/contract.json", json.dumps(CONTRACT))
        self.write("docs/gateway.md", f"# x\n\n{check_contract.BEGIN}\n{check_contract.END}\n\nrest\n")
        self.assertEqual(self.run_check("--write").returncode, 0)

    def write(self, relative, text):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self, *extra):
        return subprocess.run([sys.executable, SCRIPT, self.root, *extra], capture_output=True,
                              text=True, timeout=60)

    def test_values_written_in_production_code_are_found_and_the_rest_is_not(self):
        self.write("src/window/ok.cc", "\n".join([
            '#include "gateway_contract.h"',
            "// The line \"vantoro-refresh\" and /local/mode, named in a comment.",
            "/* VANTORO_GATEWAY_TOKEN in a block",
            "   comment */",
            "auto a = contract::kRefreshKeyword;",
            'auto b = "/local/models";          // a longer path',
            'auto c = "vantoro-refreshing";     // a longer keyword',
            'auto d = "https://x.test/a//b";    // a URL is not a comment',
            'auto e = "err";                    // too short to tell',
        ]))
        self.write("src/window/ok_test.cc", 'auto t = "vantoro-refresh";\n')
        self.write("src/window/bad.cc", "\n".join([
            "int x = 1;",
            'constexpr std::string_view k = "vantoro-refresh";',
            'auto s = std::string("vantoro-ready ") + base;',
            'const char* js = R"(location.href = "/local/mode?x=1")";',
        ]))
        self.write("gateway/main/bad.js", "\n".join([
            "'use strict';",
            "const token = env.VANTORO_GATEWAY_TOKEN;",
            "// env.VANTORO_GATEWAY_TOKEN in a comment",
            "const page = `<a href=\"/local/mode\">x</a>`;",
        ]))
        self.write("gateway/test/any.test.js", "const t = 'vantoro-refresh';\n")
        result = self.run_check()
        self.assertEqual(result.returncode, 1, result.stdout)
        found = sorted(line.split(" writes ")[0] for line in result.stdout.splitlines())
        self.assertEqual(found, ["gateway/main/bad.js:2:", "gateway/main/bad.js:4:",
                                 "src/window/bad.cc:2:", "src/window/bad.cc:3:",
                                 "src/window/bad.cc:4:"])
        self.assertIn("use kRefreshKeyword / contract.refreshKeyword", result.stdout)

    def test_the_guide_tables_follow_the_contract(self):
        self.assertEqual(self.run_check().returncode, 0)
        with open(os.path.join(self.root, "docs", "gateway.md"), encoding="utf-8") as f:
            readme = f.read()
        self.assertIn("| `vantoro-ready ` (with the space) | `kReadyMarker` / `contract.readyMarker` | ready |",
                      readme)
        self.assertIn("| `8787` | `kDefaultPort` / `contract.defaultPort` | port |", readme)
        self.assertIn("refresh \\| reload", readme)
        self.assertTrue(readme.endswith(f"{check_contract.END}\n\nrest\n"))

        changed = json.loads(json.dumps(CONTRACT))
        changed["http"]["entries"]["modePath"]["value"] = "/local/modes"
        self.write("gateway/contract.json", json.dumps(changed))
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("docs/gateway.md: the contract tables differ", result.stdout)
        self.assertEqual(self.run_check("--write").returncode, 0)
        self.assertEqual(self.run_check().returncode, 0)

        self.write("docs/gateway.md", "# no markers\n")
        self.assertIn("no contract tables", self.run_check().stdout)


class GenerateHeader(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vantoro-contract-h-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def generate(self, contract):
        source = os.path.join(self.root, "contract.json")
        header = os.path.join(self.root, "gateway_contract.h")
        with open(source, "w", encoding="utf-8") as f:
            f.write(contract if isinstance(contract, str) else json.dumps(contract))
        result = subprocess.run(["cmake", f"-DCONTRACT_JSON={source}", f"-DOUTPUT={header}",
                                 "-P", GENERATOR], capture_output=True, text=True, timeout=60)
        if not os.path.exists(header):
            return result, None
        with open(header, encoding="utf-8") as f:
            return result, f.read()

    def test_every_entry_becomes_a_constant(self):
        result, header = self.generate(CONTRACT)
        self.assertEqual(result.returncode, 0, result.stderr)
        for line in ['inline constexpr std::string_view kRefreshKeyword = "vantoro-refresh";',
                     'inline constexpr std::string_view kReadyMarker = "vantoro-ready ";',
                     'inline constexpr std::string_view kTokenEnv = "VANTORO_GATEWAY_TOKEN";',
                     "inline constexpr int kDefaultPort = 8787;",
                     'inline constexpr std::string_view kErrorElementId = "err";']:
            self.assertIn(line, header)
        self.assertEqual(header.count("inline constexpr"), 6)

    def test_a_contract_that_would_break_a_literal_stops_the_build(self):
        def with_entry(key, value, group="http"):
            changed = json.loads(json.dumps(CONTRACT))
            changed[group]["entries"][key] = {"value": value, "about": "x"}
            return changed
        twice = json.loads(json.dumps(CONTRACT))
        twice["stdout"]["entries"]["modePath"] = {"value": "/x", "about": "x"}
        cases = [
            ("a double quote", with_entry("quoted", 'a"b'), "quoted"),
            ("a single quote", with_entry("quoted", "a'b"), "quoted"),
            ("a backslash", with_entry("slashed", "a\\b"), "slashed"),
            ("a line break", with_entry("broken", "a\nb"), "broken"),
            ("not ASCII", with_entry("wide", "网关"), "wide"),
            ("empty", with_entry("empty", ""), "empty"),
            ("a fraction", with_entry("half", 0.5), "half"),
            ("a list", with_entry("listed", ["a"]), "listed"),
            ("a key that is no name", with_entry("two words", "x"), "two words"),
            ("a key twice", twice, "modePath"),
            ("not JSON", "{", "contract.json"),
        ]
        for what, contract, named in cases:
            with self.subTest(what):
                result, header = self.generate(contract)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(named, result.stderr)
                self.assertIsNone(header)


if __name__ == "__main__":
    unittest.main()
