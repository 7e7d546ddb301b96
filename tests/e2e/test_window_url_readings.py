"""The web engine's reading of URLs against the shell's parser, in a real web view under Xvfb.

Every input of the URL conformance data (WPT's urltestdata, toascii and IdnaTestV2, our own cases)
goes through the engine's own `new URL()`; the shell parses the href the engine gives (what its
navigation hook sees) and must find the same scheme, host and port. Where the two read a URL
otherwise, the navigation policy's guard must refuse it, and it must let through every URL that
both read alike: the legitimate loads and the ones refused, side by side."""

import json
import os
import re
import unittest

import harness


def probe():
    return harness.built_program("VANTORO_URL_PROBE", "url_probe")


def conformance_cases():
    data = os.path.join(harness.source_dir(), "src", "url", "testdata")
    cases = []
    for name in ("wpt/urltestdata.json", "vantoro_urltestdata.json"):
        with open(os.path.join(data, name), encoding="utf-8") as f:
            cases += [[e["input"], e.get("base")] for e in json.load(f) if isinstance(e, dict)]
    for name in ("wpt/toascii.json", "wpt/IdnaTestV2.json"):
        with open(os.path.join(data, name), encoding="utf-8") as f:
            cases += [["https://" + e["input"] + "/x", None] for e in json.load(f)
                      if isinstance(e, dict)]
    return cases


class UrlReadingsTest(harness.ShellCase):
    seed_node = False

    def test_engine_and_shell_read_hosts_alike_and_the_guard_refuses_the_rest(self):
        cases = conformance_cases()
        self.assertGreater(len(cases), 3000)
        path = os.path.join(self.tmp, "cases.json")
        with open(path, "w", encoding="ascii") as f:
            json.dump(cases, f, ensure_ascii=True)
        proc = self.start_process([probe(), path])
        summary = harness.wait_for_output(proc, r"^readings \d+ ", timeout=120)
        self.assertEqual(proc.wait(timeout=30), 0)
        lines = harness.output_lines(proc)
        with open(os.path.join(self.artefacts, "readings.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        counts = dict(zip(*[iter(summary.split())] * 2))
        self.assertEqual(int(counts["readings"]), len(cases))
        # The engine reads a good part of the inputs as URLs (its IDNA refuses more than the
        # Standard does), and the shell reads nearly all of those alike.
        self.assertGreater(int(counts["engine-urls"]), 1000)
        self.assertGreater(int(counts["agree"]), int(counts["engine-urls"]) - 20)
        # Whatever the two read otherwise is refused, and nothing both read alike is.
        self.assertEqual([line for line in lines if line.startswith("guard-wrong")], [])
        self.assertEqual(int(counts["guard-wrong"]), 0)


if __name__ == "__main__":
    unittest.main()
