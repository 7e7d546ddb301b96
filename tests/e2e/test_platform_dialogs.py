"""Message dialogs and the folder chooser of the GTK platform layer, answered with xdotool:
Return confirms (the confirming button is the default), Escape dismisses; dialogs work before
the event loop exists, from a worker thread inside it and on the main thread; a message dialog and
a folder chooser open at the same time are answered each by itself."""

import os
import time
import unittest

import harness
from harness import probe_path


class DialogTest(harness.ShellCase):
    seed_node = False

    def answer(self, probe, step, title, keys, after_focus=None):
        """Waits until the probe is about to show `step`, finds the dialog by its title, presses
        `keys` and gives the probe's answer line."""
        harness.wait_for_output(probe, rf"^waiting {step}$")
        # Not a dialog answered before: its window may still be going away.
        dialog = self.x.wait_for_dialog(f"^{title}$", pid=probe.pid, exclude=self.answered)
        self.answered.append(dialog)
        self.screenshot(step)
        if after_focus:
            after_focus(dialog)
        self.x.key(dialog, *keys)
        return harness.wait_for_output(probe, rf"^{step} ")

    def test_message_dialogs_and_folder_chooser(self):
        folder = os.path.join(self.tmp, "工作 目录")
        os.makedirs(folder)
        probe = self.start_process([probe_path(), "dialog"])
        self.answered = []

        cases = [
            # step, title, keys, expected answer
            ("dialog0", "启动前", ["Return"], "dialog0 true"),
            ("dialog1", "确认标题", ["Return"], "dialog1 true"),
            ("dialog2", "确认标题", ["Escape"], "dialog2 false"),
            ("dialog3", "错误标题", ["Return"], "dialog3 true"),
        ]
        def extra_window_gone(dialog):
            # That window was closed just before this dialog: it goes while the dialog is up.
            harness.wait_for_output(probe, r"^extra destroyed$")
            self.x.wait_for_no_window("^额外窗口$", pid=probe.pid)

        for step, title, keys, expected in cases:
            with self.subTest(step=step):
                check = extra_window_gone if step == "dialog1" else None
                self.assertEqual(self.answer(probe, step, title, keys, check), expected)

        def type_location(dialog):
            # The location entry takes a typed path; Return then accepts that folder.
            self.x.key(dialog, "ctrl+l")
            self.x.type_text(dialog, folder + "/")

        self.assertEqual(self.answer(probe, "folder1", "选择工作目录", ["Return"], type_location),
                         f"folder1 path={folder}")
        self.assertEqual(self.answer(probe, "folder2", "选择工作目录", ["Escape"]), "folder2 none")

        # An update offer and a folder chooser, both open: the chooser (opened second) is
        # answered first while the offer stays open and keeps taking input; then the offer.
        harness.wait_for_output(probe, r"^waiting together$")
        offer = self.x.wait_for_dialog("^发现新版本 9.9.9$", pid=probe.pid)
        chooser = self.x.wait_for_dialog("^选择工作目录$", pid=probe.pid, exclude=self.answered)
        time.sleep(0.5)
        self.screenshot("together")
        self.x.key(chooser, "Escape")
        self.assertEqual(harness.wait_for_output(probe, r"^together "), "together folder none")
        self.assertIn(offer, self.x.windows(pid=probe.pid))
        self.x.key(offer, "Return")
        self.assertEqual(harness.wait_for_output(probe, r"^together offer"), "together offer true")

        self.assertEqual(probe.wait(timeout=30), 7)
        lines = harness.output_lines(probe)
        self.assertEqual(lines[-2:], ["event exit-requested code=7", "event exit"])


class SmallScreenDialogTest(harness.ShellCase):
    seed_node = False

    def make_display(self):
        return harness.Display(self.reaper, width=1366, height=768)

    def test_a_message_taller_than_the_screen_scrolls_inside_a_dialog_that_fits(self):
        probe = self.start_process([probe_path(), "long-dialog"])
        harness.wait_for_output(probe, r"^waiting long$")
        dialog = self.x.wait_for_dialog("^很长的消息$", pid=probe.pid)
        time.sleep(0.5)
        self.screenshot("long-dialog")
        _, y, _, height = self.x.window_geometry(dialog)
        self.assertLessEqual(y + height, 768)
        self.x.key(dialog, "Return")
        self.assertEqual(harness.wait_for_output(probe, r"^long "), "long true")


if __name__ == "__main__":
    unittest.main()
