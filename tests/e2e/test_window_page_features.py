"""What pages in the window get as in a browser tab, through the reference gateway from a small
upstream application: a file dragged from a real drag source on the desktop (a GTK window that
drags over XDND, as a file manager does) reaches the page's drop handler, and a file dropped where
the page takes none does not replace the page (a web view's default would load the file)."""

import os
import time
import unittest

import harness
import tray_fixture
from harness import WindowCase
from recorder import Recorder

REPORT = """<script>
const report = (body) => fetch("/report", {method: "POST", body: JSON.stringify(body)});
</script>"""

ISOLATION = """<script>
report({page: location.pathname, isolated: self.crossOriginIsolated,
        sab: typeof SharedArrayBuffer,
        atomics: typeof SharedArrayBuffer === "function" &&
                 Atomics.add(new Int32Array(new SharedArrayBuffer(8)), 0, 5) === 0});
</script>"""

DROP = """<style>
#zone { position: fixed; left: 0; top: 0; width: 100%; height: 50%; background: #d8e4f0; }
#rest { position: fixed; left: 0; top: 50%; width: 100%; height: 50%; }
</style><div id="zone">拖到这里</div><div id="rest">这里不接收</div><script>
const zone = document.getElementById("zone");
zone.addEventListener("dragover", (e) => e.preventDefault());
zone.addEventListener("drop", async (e) => {
  e.preventDefault();
  const file = e.dataTransfer.files[0];
  report({event: "drop", count: e.dataTransfer.files.length, name: file && file.name,
          text: file && await file.text(), types: [...e.dataTransfer.types],
          uris: e.dataTransfer.getData("text/uri-list")});
});
report({event: "drop-page"});
</script>"""


ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}


def document(title, body, headers=None):
    return lambda query: (200, headers or {},
                          '<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">'
                          f'<title>{title}</title></head><body>{body}</body></html>')


def upstream():
    app = Recorder(headers={"Cache-Control": "no-store"})
    app.pages.update({"/isolated": document("/isolated", REPORT + ISOLATION, ISOLATED),
                      "/plain": document("/plain", REPORT + ISOLATION),
                      "/drop": document("/drop", REPORT + DROP)})
    return app


class PageFeaturesTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.upstream = upstream()
        self.addCleanup(self.upstream.stop)

    def test_a_file_dragged_from_the_desktop_reaches_the_page_and_never_replaces_it(self):
        shell = self.start_with_settings({"DefaultOrigin": self.upstream.origin + "/drop",
                                          "Origins": []})
        self.upstream.report(event="drop-page")
        dropped = os.path.join(self.tmp, "笔记.txt")
        with open(dropped, "w", encoding="utf-8") as f:
            f.write("拖进来的文字\n")
        x, y, width, height = self.x.window_geometry(self.main)
        # The drag source sits below the shell's window, on the same screen.
        source_x, source_y = 40, y + height + 20
        if source_y + 120 > 1000:
            source_y = 1000 - 130
        source = self.start_process([tray_fixture.gi_python(),
                                     os.path.join(os.path.dirname(__file__), "drag_source.py"),
                                     dropped, str(source_x), str(source_y)])
        harness.wait_for_output(source, r"^ready$", timeout=30)
        self.settle()

        def drag_to(target_x, target_y):
            # Press on the source, move past GTK's drag threshold, then over the page in steps
            # (XDND answers each position), and let go there.
            self.x.run("xdotool", "mousemove", str(source_x + 80), str(source_y + 60))
            self.x.run("xdotool", "mousedown", "1")
            for step in range(1, 21):
                fx = source_x + 80 + (target_x - source_x - 80) * step // 20
                fy = source_y + 60 + (target_y - source_y - 60) * step // 20
                self.x.run("xdotool", "mousemove", str(fx), str(fy))
                time.sleep(0.05)
            time.sleep(0.5)
            self.x.run("xdotool", "mouseup", "1")

        # On the drop zone (the page's top half): the page's drop handler runs, with the drag's
        # types. (WebKitGTK 2.50 hands it neither the file nor its URI: files is empty and
        # getData("text/uri-list") is "", with the same drag as a file manager's.)
        drag_to(x + width // 2, y + 60 + (height - 60) // 4)
        drop = self.upstream.report(event="drop")
        self.assertIn("text/uri-list", drop["types"], (drop, harness.output_lines(source)))
        self.assertEqual(harness.output_lines(source), ["ready", "dropped"])
        # Where the page takes no drop (its bottom half): the page stays, nothing loads the file.
        pages = len(self.upstream.all(event="drop-page"))
        drag_to(x + width // 2, y + height - (height - 60) // 4)
        time.sleep(2.0)
        self.screen("after-drops")
        self.assertEqual(len(self.upstream.all(event="drop-page")), pages)
        self.assertEqual(len(self.upstream.all(event="drop")), 1)
        self.assertEqual(self.x.window_name(self.main), "/drop")
        self.assertTrue(shell.alive())

if __name__ == "__main__":
    unittest.main()
