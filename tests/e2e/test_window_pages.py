"""The main window with the reference gateway: start page, token cookie, proxy global, choosing an
application on the mode page, and links that ask for a new window.

The helpers here (WindowCase) are shared by the other test_window_* modules."""

import json
import os
import re
import subprocess
import time
import unittest
import urllib.request

import harness

GATEWAY_PROCESS = re.compile(r"网关进程 (\d+)")
ORANGE = (197, 90, 17)   # the gateway pages' button border and header links
LINK_BLUE = (0, 0, 238)  # the demo pages' body links


def close(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class Screen:
    """One screenshot as raw RGB, for finding what to click and measuring what is shown."""

    def __init__(self, display, path):
        display.screenshot(path)
        size = display.run("identify", "-format", "%w %h", path).split()
        self.width, self.height = int(size[0]), int(size[1])
        self.rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                                  check=True).stdout

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def runs(self, colour, x0, x1, y0, y1, min_length):
        """Horizontal runs of `colour` at least `min_length` long: (y, start, end)."""
        found = []
        for y in range(y0, min(y1, self.height)):
            start = None
            for x in range(x0, min(x1, self.width) + 1):
                inside = x < min(x1, self.width) and close(self.pixel(x, y), colour)
                if inside and start is None:
                    start = x
                elif not inside and start is not None:
                    if x - start >= min_length:
                        found.append((y, start, x))
                    start = None
        return found

    def rows_with(self, colour, x0, x1, y0, y1):
        """Rows that have at least one pixel of `colour` between x0 and x1, with its first x."""
        rows = []
        for y in range(y0, min(y1, self.height)):
            for x in range(x0, min(x1, self.width)):
                if close(self.pixel(x, y), colour, 20):
                    rows.append((y, x))
                    break
        return rows


def clusters(rows, gap=3):
    """Groups consecutive row numbers (a text line, a button) into (first, last, first x)."""
    groups = []
    for y, x in rows:
        if groups and y - groups[-1][1] <= gap:
            first, _, gx = groups[-1]
            groups[-1] = (first, y, min(gx, x))
        else:
            groups.append((y, y, x))
    return groups


class WindowCase(harness.ShellCase):
    """A started shell with its main window, the gateway's token, probes and control lines."""

    def start_with_settings(self, settings=None, **env):
        if settings is not None:
            path = os.path.join(self.tmp, f"settings{len(self._shells)}.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(settings, f, ensure_ascii=False)
            env["VANTORO_GATEWAY_SETTINGS"] = path
        shell = self.start_shell(env=env)
        self.main = self.main_window(shell)
        return shell

    def main_window(self, shell):
        """The main window, once the boot window (which has the same title) has closed."""
        shell.wait_for_log("启动窗口已关闭", timeout=90)
        return self.x.wait_for_window(pid=shell.pid, timeout=60)

    def gateway_token(self, shell):
        line = shell.wait_for_log(GATEWAY_PROCESS.pattern)
        pid = GATEWAY_PROCESS.search(line).group(1)
        with open(f"/proc/{pid}/environ", "rb") as f:
            for item in f.read().split(b"\0"):
                if item.startswith(b"VANTORO_GATEWAY_TOKEN="):
                    return item.split(b"=", 1)[1].decode()
        raise AssertionError("the gateway has no token in its environment")

    def emit(self, shell, line):
        """Makes the gateway write `line` to its standard output as a control line."""
        request = urllib.request.Request(
            shell.gateway_base + "/local/debug/emit", method="POST",
            data=json.dumps({"line": line}).encode(),
            headers={"Content-Type": "application/json", "X-Vantoro-Token": self.gateway_token(shell)})
        with urllib.request.urlopen(request, timeout=30) as answer:
            self.assertEqual(answer.status, 200)

    @staticmethod
    def probes(shell, **match):
        """Probe bodies the pages posted, oldest first, whose members equal `match`."""
        out = []
        for entry in shell.requests():
            body = entry.get("body")
            if entry.get("path") == "/local/debug/probe" and isinstance(body, dict):
                if all(body.get(k) == v for k, v in match.items()):
                    out.append(body)
        return out

    def wait_for_probe(self, shell, count=1, **match):
        return harness.wait_until(lambda: len(self.probes(shell, **match)) >= count and
                                  self.probes(shell, **match), 60, what=f"probe {match}")[count - 1]

    def wait_for_gateway_get(self, shell, pattern, after=0):
        rx = re.compile(pattern)
        return shell.wait_for_request(
            lambda e: e.get("server") == "gateway" and e.get("method") == "GET" and
            e.get("seq", 0) > after and rx.fullmatch(e.get("path", "")),
            what=f"GET {pattern}")

    def last_seq(self, shell):
        entries = shell.requests()
        return entries[-1]["seq"] if entries else 0

    def screen(self, name):
        return Screen(self.x, os.path.join(self.artefacts, f"{name}.png"))

    def settle(self):
        # Move the pointer off the page (no tooltips) and give the webview a moment to paint what it
        # has loaded before a screenshot is read.
        self.x.run("xdotool", "mousemove", "1590", "990", check=False)
        time.sleep(1.0)


class PagesTest(WindowCase):
    def test_mode_page_then_an_application_through_the_gateway(self):
        shell = self.start_with_settings()  # the reference settings: no default origin, the demo app
        load = self.wait_for_probe(shell, event="load", page="mode")
        # The proxy global was there before the page's first script; the cookie is HttpOnly.
        self.assertEqual(load["proxyGlobal"], "string")
        self.assertEqual(load["base"], shell.gateway_base)
        self.assertFalse(load["cookieVisible"])
        self.wait_for_probe(shell, event="render", page="mode")
        mode_get = self.wait_for_gateway_get(shell, r"/local/mode")
        self.assertTrue(mode_get["tokenCookie"])
        settings = [e for e in shell.requests() if e.get("path") == "/local/settings"]
        self.assertTrue(settings and settings[0]["tokenHeader"] and settings[0]["userAgent"] == "")
        self.settle()
        screen = self.screen("mode-page")

        # The first button on the page is the demo application: find its border and click it.
        x, y, width, height = self.x.window_geometry(self.main)
        edges = screen.runs(ORANGE, x, x + width, y + 60, y + 400, 40)
        self.assertTrue(edges, "no button found on the mode page")
        top, start, end = edges[0]
        before = self.last_seq(shell)
        self.x.click(self.main, (start + end) // 2 - x, top + 12 - y)

        post = shell.wait_for_request(lambda e: e.get("method") == "POST" and e.get("path") == "/local/mode",
                                      what="the mode selection")
        demo_origin = post["body"].get("origin", "")
        self.assertEqual(post["body"], {"name": "演示应用", "origin": demo_origin})
        self.assertRegex(demo_origin, r"^http://127\.0\.0\.1:\d+$")
        page = self.wait_for_gateway_get(shell, r"/\?__vantoro=\d+", after=before)
        self.assertTrue(page["tokenCookie"])
        self.wait_for_probe(shell, event="load", page="demo-home")
        harness.wait_until(lambda: self.x.window_name(self.main) == "演示应用首页 · 演示应用", 30,
                           what="the title of the application page")
        self.settle()
        self.screen("application-page")

        # The token never travels in a URL.
        for entry in shell.requests():
            self.assertNotIn("[token]", entry.get("path", ""), entry)

    def test_a_blank_target_link_goes_to_the_system_browser(self):
        # A stand-in system browser for https links, registered the way GIO finds handlers.
        opened = os.path.join(self.tmp, "opened.txt")
        browser = os.path.join(self.tmp, "browser.sh")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(browser, 0o755)
        apps = os.path.join(self.profile.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                    f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.tmp, "profile", "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n"
                    "x-scheme-handler/http=e2e-browser.desktop\n")

        shell = self.start_with_settings({"DefaultOrigin": "http://127.0.0.1:{demoPort}/",
                                          "Origins": [{"origin": "http://127.0.0.1:{demoPort}"}]})
        self.wait_for_probe(shell, event="load", page="demo-home")
        self.settle()
        screen = self.screen("demo-home")

        # The third blue link in the page body is the external one (target "_blank").
        x, y, width, height = self.x.window_geometry(self.main)
        lines = clusters(screen.rows_with(LINK_BLUE, x, x + width, y + 60, y + 500))
        self.assertGreaterEqual(len(lines), 3, lines)
        first, last, left = lines[2]
        pages_before = len(self.probes(shell, event="load"))
        self.x.click(self.main, left + 20 - x, (first + last) // 2 - y)

        harness.wait_until(lambda: os.path.exists(opened) and harness.read_text(opened).strip(), 30,
                           what="the system browser")
        self.assertEqual(harness.read_text(opened).split(), ["https://example.com/"])
        self.assertEqual(len(self.x.windows(pid=shell.pid)), 1)
        self.assertEqual(len(self.probes(shell, event="load")), pages_before)
        self.assertEqual(self.x.window_name(self.main), "演示应用首页 · 演示应用")


if __name__ == "__main__":
    unittest.main()
