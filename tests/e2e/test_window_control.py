"""Control lines from the gateway reach the main window: navigate, refresh and the folder chooser;
folder choosers open together are answered each by itself, and a flood of them stays bounded."""

import json
import os
import re
import threading
import time
import unittest
import urllib.request

import harness
from harness import WindowCase

DEMO = re.compile(r"演示应用 (http://127\.0\.0\.1:\d+)")


class ControlLinesTest(WindowCase):
    def picked(self, shell, request_id):
        return shell.wait_for_request(
            lambda e: e.get("path") == "/local/workspace/picked" and e.get("method") == "POST" and
            isinstance(e.get("body"), dict) and e["body"].get("id") == request_id,
            what=f"the folder answer for {request_id}")

    def test_navigate_refresh_and_pick_dir(self):
        shell = self.start_with_settings()
        # The origin list reaches the page once its load has finished; only then move on, so that
        # the first page is not left before it has been rendered.
        self.wait_for_probe(shell, event="render", page="mode")
        demo = DEMO.search(shell.wait_for_log(DEMO.pattern)).group(1)

        before = self.last_seq(shell)
        self.emit(shell, f"vantoro-navigate   {demo}/list?page=3 ")
        page = self.wait_for_gateway_get(shell, r"/list\?page=3&__vantoro=\d+", after=before)
        self.assertTrue(page["tokenCookie"])
        self.wait_for_probe(shell, event="load", page="demo-list")

        # Lines are handled in order; the near-misses in between change nothing. (A refresh that
        # is still waiting on the main thread absorbs the next one, so the first is seen first.)
        self.emit(shell, "vantoro-refresh")
        self.wait_for_probe(shell, event="chat:refresh", page="demo-list", count=1)
        for line in ("vantoro-refresh ", "VANTORO-REFRESH", "vantoro-navigate", "vantoro-refresh"):
            self.emit(shell, line)
        self.wait_for_probe(shell, event="chat:refresh", page="demo-list", count=2)
        self.emit(shell, "vantoro-pick-dir    ")  # a blank id: no dialog
        self.emit(shell, "vantoro-refresh")
        third = self.wait_for_probe(shell, event="chat:refresh", page="demo-list", count=3)
        self.assertEqual(third["count"], 3)
        self.assertEqual(len(self.x.windows(pid=shell.pid)), 1)

        # Back to the mode page, settings read afresh, no cache-busting pair.
        before = self.last_seq(shell)
        self.emit(shell, "vantoro-navigate ")
        self.wait_for_gateway_get(shell, r"/local/mode", after=before)
        self.wait_for_probe(shell, event="render", page="mode", count=2)
        self.assertTrue(any(e.get("path") == "/local/settings" and e["seq"] > before
                            for e in shell.requests()))

        # A folder chosen in the chooser (typed into its location entry) is posted back.
        chosen = os.path.join(self.tmp, "工作 目录")
        os.makedirs(chosen)
        known = self.x.windows(pid=shell.pid)
        self.emit(shell, "vantoro-pick-dir   w-e2e  ")
        dialog = self.x.wait_for_new_window(known, pid=shell.pid)
        time.sleep(0.5)
        self.screenshot("folder-chooser")
        self.choose_by_typing(shell, dialog, "w-e2e", chosen)
        answer = self.picked(shell, "w-e2e")
        self.assertEqual(answer["body"], {"id": "w-e2e", "path": chosen})

        # A cancelled chooser answers with an empty path.
        harness.wait_until(lambda: dialog not in self.x.windows(), 30, what="the chooser to close")
        known = self.x.windows(pid=shell.pid)
        self.emit(shell, "vantoro-pick-dir w2")
        dialog = self.x.wait_for_new_window(known, pid=shell.pid)
        time.sleep(0.5)
        self.x.key(dialog, "Escape")
        self.assertEqual(self.picked(shell, "w2")["body"], {"id": "w2", "path": ""})
        self.assertTrue(shell.alive())


    def test_control_lines_act_in_their_order(self):
        """A blank navigate line and a refresh written at once: the refresh reaches the mode page the
        navigate line leads to, after it has loaded, never the application page it left. The same
        two lines the other way round refresh the application page first."""
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="render", page="mode")
        demo = DEMO.search(shell.wait_for_log(DEMO.pattern)).group(1)
        token = self.gateway_token(shell)

        def at_once(first, last):
            request = urllib.request.Request(
                shell.gateway_base + "/local/debug/flood", method="POST",
                data=json.dumps({"first": first, "line": "not a control line", "count": 0, "last": last}).encode(),
                headers={"Content-Type": "application/json", "X-Vantoro-Token": token})
            with urllib.request.urlopen(request, timeout=30) as answer:
                self.assertEqual(answer.status, 200)

        self.emit(shell, f"vantoro-navigate {demo}/list?page=3")
        self.wait_for_probe(shell, event="load", page="demo-list")
        at_once("vantoro-navigate ", "vantoro-refresh")
        self.wait_for_probe(shell, event="chat:refresh", page="mode")
        self.wait_for_probe(shell, event="render", page="mode", count=2)
        self.assertEqual(self.probes(shell, event="chat:refresh", page="demo-list"), [])

        # The other way round: the refresh goes to the page shown, then the mode page opens.
        self.emit(shell, f"vantoro-navigate {demo}/list?page=4")
        self.wait_for_probe(shell, event="load", page="demo-list", count=2)
        at_once("vantoro-refresh", "vantoro-navigate ")
        self.wait_for_probe(shell, event="chat:refresh", page="demo-list")
        self.wait_for_probe(shell, event="render", page="mode", count=3)
        self.assertEqual(len(self.probes(shell, event="chat:refresh", page="mode")), 1)

    def answers(self, shell):
        return [e["body"] for e in shell.requests()
                if e.get("path") == "/local/workspace/picked" and e.get("method") == "POST" and
                isinstance(e.get("body"), dict)]

    def choose_by_typing(self, shell, dialog, request_id, folder):
        """Types `folder` into the chooser's location entry and accepts it."""
        self.x.key(dialog, "alt+Home")  # out of "Recent", where a typed location is not taken
        self.x.key(dialog, "ctrl+l")
        self.x.type_text(dialog, folder + "/")
        time.sleep(0.3)
        self.x.accept_typed_folder(
            dialog, lambda: any(a.get("id") == request_id for a in self.answers(shell)))

    def test_two_folder_choosers_are_answered_apart(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="render", page="mode")
        chosen = os.path.join(self.tmp, "新的 目录")
        os.makedirs(chosen)

        known = self.x.windows(pid=shell.pid)
        self.emit(shell, "vantoro-pick-dir older")
        older = self.x.wait_for_new_window(known, pid=shell.pid)
        self.emit(shell, "vantoro-pick-dir newer")
        newer = self.x.wait_for_new_window(known + [older], pid=shell.pid)
        time.sleep(0.5)
        self.screenshot("two-choosers")

        # The older one answered first gives its answer first; the newer one stays open.
        self.x.key(older, "Escape")
        self.assertEqual(self.picked(shell, "older")["body"], {"id": "older", "path": ""})
        harness.wait_until(lambda: older not in self.x.windows(pid=shell.pid), 30,
                           what="the older chooser to close")
        self.assertIn(newer, self.x.windows(pid=shell.pid))
        self.assertEqual([a["id"] for a in self.answers(shell)], ["older"])

        # Then the newer one, which still takes its own input.
        self.choose_by_typing(shell, newer, "newer", chosen)
        self.assertEqual(self.picked(shell, "newer")["body"], {"id": "newer", "path": chosen})
        self.assertEqual([a["id"] for a in self.answers(shell)], ["older", "newer"])
        self.assertTrue(shell.alive())

    def test_a_flood_of_folder_requests_opens_three_choosers_and_queues_the_rest(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="render", page="mode")
        token = self.gateway_token(shell)
        flood = 600
        shown, waiting = 3, 256  # dialogs at once, requests kept for their turn

        def threads():
            with open(f"/proc/{shell.pid}/status") as f:
                return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))

        before = threads()
        peak = [before]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], threads())
                time.sleep(0.02)

        refused = flood - shown - waiting
        sampler = threading.Thread(target=sample)
        sampler.start()
        started = time.monotonic()
        try:
            for i in range(flood):
                request = urllib.request.Request(
                    shell.gateway_base + "/local/debug/emit", method="POST",
                    data=json.dumps({"line": f"vantoro-pick-dir f{i}"}).encode(),
                    headers={"Content-Type": "application/json", "X-Vantoro-Token": token})
                with urllib.request.urlopen(request, timeout=30) as answer:
                    self.assertEqual(answer.status, 200)
            harness.wait_until(lambda: len(self.answers(shell)) >= refused, 120,
                               what="the refused folder requests' answers")
        finally:
            done.set()
            sampler.join()
        elapsed = time.monotonic() - started
        print(f"flood of {flood} folder requests: threads {before} before, peak {peak[0]}, "
              f"{elapsed:.1f} s", flush=True)

        # Three choosers; only the requests beyond the waiting room are answered as cancelled.
        def open_dialogs():
            return [w for w in self.x.windows(pid=shell.pid) if self.x.window_type(w) == "DIALOG"]

        harness.wait_until(lambda: len(open_dialogs()) >= 3, 60, what="three folder choosers")
        dialogs = open_dialogs()
        self.assertEqual(len(dialogs), 3)
        answers = self.answers(shell)
        self.assertEqual(sorted(a["id"] for a in answers),
                         sorted(f"f{i}" for i in range(shown + waiting, flood)))
        self.assertTrue(all(a["path"] == "" for a in answers))
        # The blocking pool's cap (64) bounds the threads; one thread per request would be 600.
        self.assertLess(peak[0], before + 80)

        # The open ones still answer, each by itself, and the next waiting requests get theirs.
        for dialog in dialogs:
            self.x.key(dialog, "Escape")
        harness.wait_until(lambda: len(self.answers(shell)) == refused + 3, 60, what="the first answers")
        later = [a["id"] for a in self.answers(shell)[refused:]]
        self.assertEqual(sorted(later), ["f0", "f1", "f2"])
        harness.wait_until(lambda: len([w for w in open_dialogs() if w not in dialogs]) == 3, 60,
                           what="the next three folder choosers")
        self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
