"""The application menu of the running shell: "应用管理" with a gateway that does not answer its
settings request leaves the window responsive (the request waits on the blocking pool, not on the
main thread), and the mode page follows once the gateway answers; "重新加载" reloads the shell's own
update page."""

import json
import time
import unittest
import urllib.request

import harness
from harness import WindowCase

STALL = 20000  # ms the gateway holds its settings answer back


class MenuTest(WindowCase):
    def debug(self, shell, path, body):
        request = urllib.request.Request(
            shell.gateway_base + path, method="POST", data=json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "X-Vantoro-Token": self.gateway_token(shell)})
        with urllib.request.urlopen(request, timeout=30) as answer:
            self.assertEqual(answer.status, 200)

    def choose_switch_app(self, window):
        """"运行" is the fourth menu of the bar, "应用管理" its first item: F10 opens the first menu,
        Right moves to the next one, and a click on the item chooses it (the open menu holds the
        pointer and the keyboard; the later keys go to it, not to a focused window)."""
        self.x.key(window, "F10")
        self.x.run("xdotool", "key", "--delay", "100", "Right", "Right", "Right")
        time.sleep(0.3)
        self.x.click(window, 208, 37)

    def test_switch_app_with_a_gateway_that_does_not_answer_keeps_the_window_responsive(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="render", page="mode")
        window = self.main_window(shell)
        framework = len(self.probes(shell, event="load", page="framework"))
        loads = len(self.probes(shell, event="load", page="mode"))
        # Answered at once, the choice opens the mode page again.
        self.choose_switch_app(window)
        self.wait_for_probe(shell, count=loads + 1, event="load", page="mode")
        loads += 1

        self.debug(shell, "/local/debug/stall", {"path": "/local/settings", "ms": STALL})
        chosen = time.monotonic()
        self.choose_switch_app(window)
        # The request is on its way (held by the gateway); the window still does what it is asked.
        self.x.key(window, "ctrl+r")
        self.wait_for_probe(shell, count=loads + 1, event="load", page="mode")
        reloaded = time.monotonic() - chosen
        # Only the held answer opens the mode page once more; an earlier press could not.
        self.debug(shell, "/local/debug/stall", {"path": "/local/settings", "ms": 0})
        self.wait_for_probe(shell, count=loads + 2, event="load", page="mode")
        answered = time.monotonic() - chosen
        print(f"\nreload done {reloaded:.2f} s after 应用管理 with the settings held back; "
              f"mode page {answered:.2f} s after, once answered", flush=True)
        self.assertLess(reloaded, STALL / 1000, "the reload waited for the gateway's answer")
        self.assertEqual(len(self.probes(shell, event="load", page="framework")), framework)
        self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
