"""The language of GTK's own widgets: the folder chooser speaks Chinese in every session (the plain
C locale, C.UTF-8, zh_CN.UTF-8, a locale that is not installed, a user's own LANGUAGE list), and so
does the web view's context menu, whose texts come from the web process; while
the programs the shell starts (the gateway, the browser it opens) get the session's environment as
it was, not the shell's own choice; the shell's web processes share that choice."""

import os
import unittest

import harness
from harness import probe_path

# Stock texts of GTK's folder chooser: its places list ("Recent", "Other Locations") and the
# file list's column title ("Name"), in Debian's zh_CN translation and untranslated.
CHINESE = ["最近使用", "其他位置", "名称"]
ENGLISH = ["Recent", "Other Locations", "Name"]

# Session variables a case sets; a None removes one from the harness's base environment.
SESSIONS = [
    ("plain C", {"LANG": None, "LC_ALL": None}),
    ("LC_ALL=C", {"LANG": None, "LC_ALL": "C"}),
    ("C.UTF-8", {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}),
    ("zh_CN.UTF-8", {"LANG": "zh_CN.UTF-8", "LC_ALL": None}),
    ("not installed", {"LANG": "en_US.UTF-8", "LC_ALL": None}),
    ("own LANGUAGE", {"LANG": "C.UTF-8", "LC_ALL": None, "LANGUAGE": "de:en"}),
]


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = [e.decode("utf-8", "replace") for e in f.read().split(b"\0") if e]
    return dict(e.split("=", 1) for e in entries if "=" in e)


def children_named(pid, name):
    return [p for p in harness.process_tree(pid) if p != pid and harness.process_name(p) == name]


class LocaleTest(harness.ShellCase):
    seed_node = False

    def chooser_texts(self, env):
        probe = self.start_process([probe_path(), "chooser"], env=env)
        harness.wait_for_output(probe, r"^texts done$")
        self.assertEqual(probe.wait(timeout=30), 0)
        return [line[len("text "):] for line in harness.output_lines(probe)
                if line.startswith("text ")]

    def test_the_folder_chooser_speaks_chinese_in_every_session(self):
        for name, env in SESSIONS:
            with self.subTest(session=name):
                texts = self.chooser_texts(env)
                for text in CHINESE:
                    self.assertIn(text, texts)
                for text in ENGLISH:
                    self.assertNotIn(text, texts)

    def test_the_web_views_context_menu_speaks_chinese(self):
        # WebKit's own texts, from its zh_CN translation: 后退 (Back), 重新加载 (Reload).
        for name, env in SESSIONS[:3]:
            with self.subTest(session=name):
                probe = self.start_process([probe_path(), "context-menu"], env=env)
                harness.wait_for_output(probe, r"^load finished .*/plain\.html$")
                window = self.x.wait_for_window("^探针窗口$", pid=probe.pid)
                self.x.click(window, 200, 200, button=3)
                harness.wait_for_output(probe, r"^texts done$")
                self.assertEqual(probe.wait(timeout=30), 0)
                texts = [line[len("text "):] for line in harness.output_lines(probe)
                         if line.startswith("text ")]
                self.assertIn("后退(_B)", texts)
                self.assertIn("重新加载(_R)", texts)
                self.assertNotIn("_Reload", texts)

    def browser_recording_its_environment(self):
        """A stand-in system browser for https links, registered the way GIO finds handlers; it
        writes the locale variables it was started with to the file whose path is returned."""
        seen = os.path.join(self.tmp, "browser-env.txt")
        browser = os.path.join(self.tmp, "browser.sh")
        with open(browser, "w") as f:
            f.write("#!/bin/sh\n" + "".join(
                f"printf '{v}=%s\\n' \"${{{v}-unset}}\" >> '{seen}'\n"
                for v in ("LANGUAGE", "LC_ALL", "LANG", "GDK_GL")))
        os.chmod(browser, 0o755)
        apps = os.path.join(self.profile.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                    f"Exec={browser} %u\nMimeType=x-scheme-handler/https;\n")
        with open(os.path.join(self.profile.root, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n")
        return seen

    def test_the_browser_gets_the_sessions_environment(self):
        seen = self.browser_recording_its_environment()
        cases = [
            # session, what the browser must see
            ({"LANG": None, "LC_ALL": None},
             {"LANGUAGE": "unset", "LC_ALL": "unset", "LANG": "unset", "GDK_GL": "unset"}),
            ({"LANG": "en_US.UTF-8", "LC_ALL": None, "LANGUAGE": "de"},
             {"LANGUAGE": "de", "LC_ALL": "unset", "LANG": "en_US.UTF-8", "GDK_GL": "unset"}),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                if os.path.exists(seen):
                    os.remove(seen)
                probe = self.start_process([probe_path(), "open", "https://example.invalid/x"],
                                           env=env)
                self.assertEqual(probe.wait(timeout=60), 0)
                self.assertEqual(harness.output_lines(probe), ["open ok"])
                harness.wait_until(lambda: os.path.exists(seen) and
                                   len(harness.read_text(seen).splitlines()) == 4, 30,
                                   what="the browser to start")
                got = dict(line.split("=", 1) for line in harness.read_text(seen).splitlines())
                self.assertEqual(got, expected)

    def test_the_gateway_gets_the_sessions_environment_and_the_pages_the_shells(self):
        self.profile.seed_node()
        shell = self.start_shell(env={"LANG": None, "LC_ALL": None, "LANGUAGE": None})
        line = shell.wait_for_log(harness.GATEWAY_PROCESS.pattern, timeout=90)
        gateway = int(harness.GATEWAY_PROCESS.search(line).group(1))
        shell.wait_for_log("^启动窗口已关闭$", timeout=90)

        given = environ_of(gateway)
        for name in ("LANGUAGE", "LC_ALL", "LANG", "LC_MESSAGES", "LC_CTYPE", "GDK_GL",
                     "WEBKIT_DISABLE_DMABUF_RENDERER"):
            self.assertNotIn(name, given)
        self.assertEqual(given.get("VANTORO_PACKAGED"), "1")  # the gateway's own variables stay
        # The web processes start with the shell's environment as it changed it (/proc shows a
        # process's environment as it started, so the shell's own is seen through them); they
        # write the context menu's texts.
        pages = harness.wait_until(lambda: children_named(shell.pid, "WebKitWebProces"), 30,
                                   what="a web process")
        seen = environ_of(pages[0])
        self.assertEqual(seen.get("LANGUAGE"), "zh_CN")
        # Only the messages move to Chinese: the characters stay the session's (made UTF-8).
        self.assertEqual((seen.get("LC_ALL"), seen.get("LC_CTYPE"), seen.get("LC_MESSAGES")),
                         ("", "C.UTF-8", "zh_CN.UTF-8"))

    def test_a_session_without_the_chinese_locale_gets_one_boot_log_line(self):
        # LOCPATH without locales: only the C library's own C and C.UTF-8 are there.
        empty = os.path.join(self.tmp, "no-locales")
        os.makedirs(empty)
        self.profile.seed_node()  # a first start would download Node from the network
        shell = self.start_shell(env={"LANG": "C.UTF-8", "LC_ALL": None, "LOCPATH": empty})
        shell.wait_for_log("^启动窗口已关闭$", timeout=90)
        notes = [line for line in harness.read_text(self.profile.boot_log_path).splitlines()
                 if "zh_CN.UTF-8" in line and "locale-gen" in line]
        self.assertEqual(len(notes), 1, notes)


if __name__ == "__main__":
    unittest.main()
