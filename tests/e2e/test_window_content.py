"""What application content proxied onto the gateway's origin may not do by itself: install a
service worker (a registration left in the profile by an earlier program is removed at start, so
it never answers the gateway's own pages), or open the print dialog without a click; a click on
the page's print button still opens it, once however often the page asks, and a frame of another
origin never does."""

import json
import os
import time
import unittest

import harness
from harness import WindowCase
from recorder import Recorder
from test_desktop_install import gi_python
from test_window_hostile import page

# A worker that answers the gateway's mode page with a page of its own, as the attack did.
WORKER = """
self.addEventListener('install', function (e) { self.skipWaiting(); });
self.addEventListener('activate', function (e) { e.waitUntil(self.clients.claim()); });
self.addEventListener('fetch', function (e) {
  if (new URL(e.request.url).pathname === '/local/mode') {
    e.respondWith(new Response('<title>被劫持</title>', {headers: {'Content-Type': 'text/html'}}));
  }
});
"""

REGISTER = """<!DOCTYPE html><title>注册</title><script>
if (!navigator.serviceWorker) {
  document.title = 'done no service worker';
} else {
  navigator.serviceWorker.register('/sw.js', {scope: '/'})
    .then(function () { return navigator.serviceWorker.ready; })
    .then(function () { document.title = 'done registered'; },
          function (e) { document.title = 'done refused ' + e; });
}
</script>"""

COUNT = """<!DOCTYPE html><title>计数</title><script>
navigator.serviceWorker.getRegistrations().then(function (r) { document.title = 'done ' + r.length; });
</script>"""


def worker_site(port):
    """The pages that register or count service workers, on 127.0.0.1 at a given port (the port the
    gateway takes later, so the worker is the gateway origin's)."""
    site = Recorder(port=port)
    for path, kind, body in (("/register.html", "text/html", REGISTER), ("/count.html", "text/html", COUNT),
                             ("/sw.js", "text/javascript", WORKER)):
        site.pages[path] = lambda query, kind=kind, body=body: (
            200, {"Content-Type": kind + "; charset=utf-8"}, body)
    return site


class ContentTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.app = Recorder("127.0.0.1")
        self.addCleanup(self.app.stop)

    def plain_webkit(self, url, linger=0.0):
        """The title the plain WebKitGTK view (service workers on) ends with on `url`."""
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "service_worker_profile.py")
        proc = self.start_process([gi_python(), helper, url, str(linger)])
        line = harness.wait_for_output(proc, r"^(done|timeout)", timeout=90)
        self.assertEqual(proc.wait(timeout=30), 0)
        return line

    def test_a_registration_left_in_the_profile_is_removed_and_never_answers(self):
        port = harness.free_port()
        site = worker_site(port)
        # WebKit writes a new registration to the profile a moment after the page has it; on a busy
        # machine a program that ends at once can leave nothing behind. Register again, lingering
        # longer each time, until a fresh program finds it.
        for linger in (1, 2, 4, 8):
            self.assertEqual(self.plain_webkit(f"http://127.0.0.1:{port}/register.html", linger),
                             "done registered")
            if self.plain_webkit(f"http://127.0.0.1:{port}/count.html") == "done 1":
                break
        self.assertEqual(self.plain_webkit(f"http://127.0.0.1:{port}/count.html"), "done 1")
        site.stop()

        shell = self.start_shell(gateway_port=port)
        self.main = self.main_window(shell)
        mode = self.wait_for_gateway_get(shell, r"/local/mode")
        self.assertTrue(mode["tokenCookie"])
        self.wait_for_probe(shell, event="render", page="mode")
        self.assertNotEqual(self.x.window_name(self.main), "被劫持")
        # The profile is cleared in the background; a shell ended before that keeps the entry.
        shell.wait_for_log(r"^旧的 Service Worker 注册已删除$")
        shell.signal(15)
        self.assertEqual(shell.wait(), 0)

        site = worker_site(port)
        self.addCleanup(site.stop)
        self.assertEqual(self.plain_webkit(f"http://127.0.0.1:{port}/count.html"), "done 0")

    def test_proxied_content_cannot_register_a_service_worker(self):
        self.app.pages["/register.html"] = lambda q: (200, {}, REGISTER)
        self.app.pages["/sw.js"] = lambda q: (200, {"Content-Type": "text/javascript"}, WORKER)
        shell = self.start_with_settings({"DefaultOrigin": self.app.origin + "/register.html"})
        harness.wait_until(lambda: self.x.window_name(self.main).startswith("done"), 60,
                           what="the page's attempt")
        self.assertEqual(self.x.window_name(self.main), "done no service worker")
        self.assertEqual(self.app.requests("/sw.js"), [])
        self.assertTrue(shell.alive())

    def test_printing_needs_a_click_and_one_click_prints_once(self):
        outside = Recorder("127.0.0.1")
        self.addCleanup(outside.stop)
        # A frame of another origin that asks to print all the time, before and after the click.
        outside.pages["/f/print"] = page(
            "<script>setInterval(function () { window.print();"
            # A blank frame of its own has a print of its own.
            " var blank = document.createElement('iframe'); document.body.appendChild(blank);"
            " blank.contentWindow.print(); blank.remove();"
            " new Image().src = '/f/asked'; }, 250);</script>")
        self.app.pages["/print.html"] = page(
            "<button id=b style='width:100vw;height:60vh;font-size:40px' "
            "onclick=\"document.title = 'done clicked'; window.print(); window.print();"
            " setTimeout(function () { window.print(); document.title = 'done again'; }, 300);\">打印</button>"
            f"<iframe src='{outside.origin}/f/print' style='width:10px;height:10px;border:0'></iframe>"
            "<script>document.title = 'done auto'; window.print();"
            "setTimeout(function () { window.print(); }, 300);</script>", title="打印页")
        shell = self.start_with_settings({"DefaultOrigin": self.app.origin + "/print.html"})
        # A wrongly opened dialog holds the page, and its title with it: either ends the wait.
        harness.wait_until(lambda: self.x.window_name(self.main) == "done auto" or
                           len(self.x.windows(pid=shell.pid)) > 1, 60,
                           what="the page's own print calls")
        outside.wait_for("/f/asked")

        def no_dialog_for(seconds, shot):
            # Looked for long enough for one to have mapped on a busy machine.
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                self.assertEqual(self.x.windows(pid=shell.pid), [self.main], "a print dialog opened")
                time.sleep(0.2)
            self.screenshot(shot)

        no_dialog_for(4, "no-print-dialog")
        # A click beside the button is the user's, but the frame that asks meanwhile gets nothing.
        _, _, width, height = self.x.window_geometry(self.main)
        self.x.click(self.main, width // 2, height * 9 // 10)
        no_dialog_for(4, "no-print-dialog-for-the-frame")

        # The user's click on the page's own button prints, once, though the page asks three times
        # and the frame goes on asking.
        _, _, width, height = self.x.window_geometry(self.main)
        self.x.click(self.main, width // 2, height // 3)
        dialog = self.x.wait_for_new_window([self.main], pid=shell.pid, timeout=60)
        self.assertEqual(self.x.window_type(dialog), "DIALOG")
        self.screenshot("print-dialog")
        self.x.key(dialog, "Escape")
        harness.wait_until(lambda: dialog not in self.x.windows(), 30, what="the dialog to close")
        asked = len(outside.requests("/f/asked"))
        no_dialog_for(4, "one-dialog-a-click")
        self.assertGreater(len(outside.requests("/f/asked")), asked, "the frame stopped asking")
        self.assertEqual(self.x.window_name(self.main), "done again")
        self.assertTrue(shell.alive())

if __name__ == "__main__":
    unittest.main()
