"""The opener of the GTK platform layer: a URL goes to the handler the user's desktop settings
name for its scheme (a .desktop file and mimeapps.list in the throwaway profile), and a scheme
without a handler is a failure value, not a crash."""

import os
import unittest

import harness
from harness import probe_path


class OpenerTest(harness.ShellCase):
    seed_node = False

    def install_handler(self, scheme, record, startup_notify=False):
        apps = os.path.join(self.profile.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        script = os.path.join(self.tmp, "handler.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s" "$1" > "{record}.part" && mv "{record}.part" "{record}"\n'
                    f'printf "%s" "$DESKTOP_STARTUP_ID" > "{record}.startup-id"\n')
        os.chmod(script, 0o755)
        with open(os.path.join(apps, "probe-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Probe handler\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/{scheme};\nNoDisplay=true\n"
                    f"StartupNotify={'true' if startup_notify else 'false'}\n")
        with open(os.path.join(self.profile.root, "config", "mimeapps.list"), "w") as f:
            f.write(f"[Default Applications]\nx-scheme-handler/{scheme}=probe-handler.desktop\n")

    def test_url_reaches_the_default_handler_unchanged(self):
        record = os.path.join(self.tmp, "opened.txt")
        self.install_handler("https", record)
        url = "https://example.invalid/a b?x=1&y=中文#frag"
        probe = self.start_process([probe_path(), "open", url])
        self.assertEqual(probe.wait(timeout=60), 0)
        self.assertEqual(harness.output_lines(probe), ["open ok"])
        harness.wait_until(lambda: os.path.exists(record), 30, what="the handler to run")
        self.assertEqual(harness.read_text(record), url)

    def test_the_browser_is_launched_with_the_display_s_launch_context(self):
        # A handler that takes part in startup notification gets a startup id from the display's
        # launch context, so the window it opens may come to the front.
        record = os.path.join(self.tmp, "opened.txt")
        self.install_handler("https", record, startup_notify=True)
        probe = self.start_process([probe_path(), "open", "https://example.invalid/"])
        self.assertEqual(probe.wait(timeout=60), 0)
        harness.wait_until(lambda: os.path.exists(record), 30, what="the handler to run")
        startup_id = harness.read_text(record + ".startup-id")
        self.assertRegex(startup_id, r"_TIME\d+$")

    def test_scheme_without_handler_is_a_failure_value(self):
        probe = self.start_process([probe_path(), "open", "vantoro-nothing://x"])
        self.assertEqual(probe.wait(timeout=60), 0)
        lines = harness.output_lines(probe)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("open failed 无法打开链接 vantoro-nothing://x："), lines)


if __name__ == "__main__":
    unittest.main()
