"""Notifications and permissions of the pages in the window. A gateway page (an application's
page through the reference gateway) may show notifications at once: they reach the desktop's
notification service (a stand-in on a private session bus), and a click on one brings the window
back and reaches the page. Its requests for the position and for another program's text on the
clipboard (a GTK program owns it) ask the user in Chinese, once each: the answer holds for the
rest of the run. A frame of another origin in that page gets nothing, even
when the page hands its right on (allow="geolocation"): its request is refused with a boot-log
line, without a dialog."""

import os
import unittest

import harness
import tray_fixture
from harness import WindowCase
from recorder import Recorder

PAGE = """<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>权限</title></head>
<body><p>权限页</p><script>
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const report = (body) => fetch("/report", {method: "POST", body: JSON.stringify(body)});
async function gate(name) {
  for (;;) {
    try {
      const answer = await (await fetch("/gate?name=" + name, {cache: "no-store"})).json();
      if (answer.open) return;
    } catch (e) {}
    await sleep(200);
  }
}
const position = () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve(0), (error) => resolve(error.code), {timeout: 5000}));
(async () => {
  const before = Notification.permission;
  const after = before === "granted" ? before : await Notification.requestPermission();
  await report({event: "permission", before, value: after});
  const note = new Notification("构建完成", {body: "三个测试都通过了"});
  note.onclick = () => report({event: "clicked"});
  await gate("position");
  await report({event: "position", code: await position()});
  await report({event: "position-again", code: await position()});
  await gate("clipboard");
  // Reading the clipboard needs the user's click in the page.
  let reads = 0;
  document.addEventListener("click", async () => {
    reads += 1;
    let value;
    try {
      value = await navigator.clipboard.readText();
    } catch (e) {
      value = e.name;
    }
    await report({event: "clipboard-" + reads, value});
  });
  await report({event: "clipboard-ready"});
  await gate("frame");
  const frame = document.createElement("iframe");
  frame.allow = "geolocation";  // the page hands its own right on: the shell still says no
  frame.src = "FOREIGN/frame";
  document.body.appendChild(frame);
})();
</script></body></html>"""

FRAME = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
const report = (body) => fetch("/report", {method: "POST", body: JSON.stringify(body)});
(async () => {
  await report({event: "frame-notification", value: await Notification.requestPermission()});
  navigator.geolocation.getCurrentPosition(() => report({event: "frame-position", code: 0}),
      (error) => report({event: "frame-position", code: error.code}), {timeout: 5000});
})();
</script></body></html>"""


def application():
    """The application; the same server under another host name is another origin than the
    gateway's, for the foreign frame."""
    app = Recorder(headers={"Cache-Control": "no-store"})
    foreign = f"http://localhost:{app.port}"
    app.pages.update({"/page": lambda query: (200, {}, PAGE.replace("FOREIGN", foreign)),
                      "/frame": lambda query: (200, {}, FRAME)})
    return app


class PermissionsTest(WindowCase):
    def test_gateway_pages_get_notifications_and_ask_once_and_foreign_frames_get_nothing(self):
        upstream = application()
        self.addCleanup(upstream.stop)
        bus = tray_fixture.start_session_bus(self)
        service = tray_fixture.notifications(self, bus)
        shell = self.start_with_settings({"DefaultOrigin": upstream.origin + "/page", "Origins": []},
                                         DBUS_SESSION_BUS_ADDRESS=bus)

        # Notifications: granted without a dialog, shown by the desktop's service.
        self.assertEqual(upstream.report("permission")["value"], "granted")
        shown = service.wait_for(lambda e: e["event"] == "notify", what="the notification")
        self.assertEqual((shown["summary"], shown["body"]), ("构建完成", "三个测试都通过了"))
        self.assertIn("default", shown["actions"])
        # A click on it brings the window back (here: maps it again) and reaches the page.
        self.x.run("xdotool", "windowunmap", "--sync", str(self.main))
        harness.wait_until(lambda: self.main not in self.x.windows(pid=shell.pid), 10,
                           what="the window to be hidden")
        service.send(f"click {shown['id']}")
        upstream.report("clicked")
        harness.wait_until(lambda: self.main in self.x.windows(pid=shell.pid), 30,
                           what="the window to come back")
        shell.wait_for_log("通知被点击：构建完成")

        # The position: the user is asked in Chinese, once; the answer holds.
        known = self.x.windows(pid=shell.pid)
        upstream.open_gate("position")
        dialog = self.x.wait_for_new_window(known, pid=shell.pid)
        shell.wait_for_log(r"询问用户：http://127\.0\.0\.1:\d+ 获取你的位置")
        self.screen("position-dialog")
        self.x.key(dialog, "Tab", "Return")  # from 拒绝 (the default) to 允许
        shell.wait_for_log(r"用户允许 http://127\.0\.0\.1:\d+ 获取你的位置")
        # Allowed: no position here (no location service), but not "denied" (1) either.
        self.assertNotEqual(upstream.report("position")["code"], 1)
        self.assertNotEqual(upstream.report("position-again")["code"], 1)
        self.assertEqual(len([l for l in shell.boot_log() if "询问用户" in l]), 1)

        # The clipboard's text from another program: asked once, then read without asking.
        owner = self.start_process([tray_fixture.gi_python(),
                                    os.path.join(os.path.dirname(__file__), "clipboard_owner.py"),
                                    "另一个程序复制的文字"])
        harness.wait_for_output(owner, r"^ready$", timeout=30)
        upstream.open_gate("clipboard")
        upstream.report("clipboard-ready")
        known = self.x.windows(pid=shell.pid)
        x, y, width, height = self.x.window_geometry(self.main)
        self.x.click(self.main, width // 2, height // 2)
        dialog = self.x.wait_for_new_window(known, pid=shell.pid)
        shell.wait_for_log(r"询问用户：http://127\.0\.0\.1:\d+ 读取剪贴板中其他程序的内容")
        self.x.key(dialog, "Tab", "Return")
        self.assertEqual(upstream.report("clipboard-1")["value"], "另一个程序复制的文字")
        self.x.click(self.main, width // 2, height // 2)
        self.assertEqual(upstream.report("clipboard-2")["value"], "另一个程序复制的文字")
        self.assertEqual(len([l for l in shell.boot_log() if "询问用户" in l]), 2)

        # A frame of another origin: refused without a dialog (WebKit does not say which frame
        # asks, so nothing is granted while such a frame is in the page).
        upstream.open_gate("frame")
        self.assertEqual(upstream.report("frame-notification")["value"], "denied")
        self.assertEqual(upstream.report("frame-position")["code"], 1)
        refusal = r"已拒绝 http://127\.0\.0\.1:\d+ 获取你的位置的请求（页面中有其他来源的框架"
        shell.wait_for_log(refusal)
        self.assertEqual(len([l for l in shell.boot_log() if "询问用户" in l]), 2)
        self.assertEqual(len(self.x.windows(pid=shell.pid)), 1)
        self.assertEqual(len([e for e in service.events() if e["event"] == "notify"]), 1)


if __name__ == "__main__":
    unittest.main()
