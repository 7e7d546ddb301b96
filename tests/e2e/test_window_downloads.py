"""Downloads from a page in the window, through the reference gateway from a small upstream
application: an attachment behind a plain link, the same name again (the user's file of that name
and every earlier copy stay), a name that climbs out of the folder, data: and blob: links with a
download attribute, a connection dropped in the middle (the file exists only under its hidden
temporary name while it runs), a download folder that has gone, a write the file system
refuses, and a download the user cancels before the server has answered. The download folder is the session's own (user-dirs.dirs), else ~/Downloads; the shell
reports each end in the boot log, with the text its download strip shows."""

import json
import os
import re
import threading
import time
import unittest

import harness
from harness import WindowCase
from recorder import Recorder

REPORT = b"quarterly report\n" * 64
DROPPED_LENGTH = 4 * 1024 * 1024

PAGE = """<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>下载</title></head>
<body><p>下载页</p><script>
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A request that a starting navigation stops is asked again.
async function ask(path) {
  for (;;) {
    try {
      return await (await fetch(path, {cache: "no-store"})).json();
    } catch (e) {
      await sleep(200);
    }
  }
}
async function served(n) {
  while ((await ask("/served")).count < n) await sleep(200);
}
async function gate(name) {
  while (!(await ask("/gate?name=" + name)).open) await sleep(200);
}
function link(href, name) {
  const a = document.createElement("a");
  a.href = href;
  if (name !== undefined) a.download = name;
  document.body.appendChild(a);
  a.click();
}
(async () => {
  location.href = "/files/report.txt";       // a plain link to an attachment
  await served(1);
  await gate("second");
  link("/files/report.txt", "");             // the same name again
  await served(2);
  await gate("escape");
  link("/files/escape");                     // filename="../../escape.txt"
  await served(3);
  await gate("data");
  link("data:text/plain;charset=utf-8,data%20link%0A", "data.txt");
  await gate("blob");
  link(URL.createObjectURL(new Blob(["blob link\\n"], {type: "text/plain"})), "../blob.txt");
  await gate("drop");
  link("/files/drop.bin", "");               // the connection drops half-way
  await gate("gone");
  link("/files/report.txt", "");             // the download folder has gone
})();
</script></body></html>"""


BIG_LENGTH = 3 * 1024 * 1024
BIG_PAGE = """<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>大文件</title></head>
<body><a id="big" href="/files/big.bin">大文件</a><script>
document.getElementById("big").click();
</script></body></html>"""


LATE_PAGE = """<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>未开始</title></head>
<body><a id="late" href="/files/late.bin" download="">未开始</a><script>
document.getElementById("late").click();
</script></body></html>"""


def attachment(kind, body, name):
    return lambda query: (200, {"Content-Type": kind,
                                "Content-Disposition": f'attachment; filename="{name}"'}, body)


class Upstream(Recorder):
    """The application; /served says how many attachments went out whole, and /files/drop.bin
    drops its connection a quarter of the way in, once the test may see it running."""

    def __init__(self):
        super().__init__(headers={"Cache-Control": "no-store"}, protocol="HTTP/1.1")
        self.dropping = threading.Event()
        self.release = threading.Event()
        self.pages.update({
            "/page": lambda query: (200, {}, PAGE),
            "/served": lambda query: (200, {"Content-Type": "application/json"},
                                      json.dumps({"count": self.answered("/files/")})),
            "/files/report.txt": attachment("text/plain", REPORT, "report.txt"),
            "/files/escape": attachment("text/plain", b"escaped?\n", "../../escape.txt"),
            "/big": lambda query: (200, {}, BIG_PAGE),
            "/files/big.bin": attachment("application/octet-stream", b"\1" * BIG_LENGTH, "big.bin"),
            "/files/drop.bin": lambda query: self.drop,
            "/late": lambda query: (200, {}, LATE_PAGE),
            "/files/late.bin": lambda query: self.late,
        })
        self.asked_late = threading.Event()

    def late(self, handler):
        """Answers nothing until the test ends."""
        self.asked_late.set()
        self.release.wait(120)
        handler.close_connection = True

    def drop(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="drop.bin"')
        handler.send_header("Content-Length", str(DROPPED_LENGTH))
        handler.end_headers()
        handler.wfile.write(b"\0" * (DROPPED_LENGTH // 4))
        handler.wfile.flush()
        self.dropping.set()
        self.release.wait(60)
        handler.close_connection = True
        handler.connection.shutdown(2)

    def stop(self):
        self.release.set()
        super().stop()


class DownloadsTest(WindowCase):
    def stand_in_file_manager(self):
        """A file manager for folders; see stand_in_handler."""
        return self.stand_in_handler("files", ["inode/directory"], "%f")

    def test_downloads_keep_every_file_and_stay_in_the_folder(self):
        upstream = Upstream()
        self.addCleanup(upstream.stop)
        folder = os.path.join(self.profile.home, "下载")
        os.makedirs(folder)
        with open(os.path.join(self.tmp, "profile", "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/下载"\n')
        with open(os.path.join(folder, "report.txt"), "wb") as f:
            f.write(b"the user's own report\n")

        opened = self.stand_in_file_manager()
        shell = self.start_with_settings({"DefaultOrigin": upstream.origin + "/page", "Origins": []})

        def done(name):
            return shell.wait_for_log(re.escape("下载完成：" + os.path.join(folder, name)))

        # The user's report.txt stays; the attachment behind a plain link becomes report (1).txt,
        # the same name again report (2).txt.
        done("report (1).txt")
        # The file is the user's like any other they save: readable as the umask allows, not
        # private to its owner as the temporary file it was written to.
        umask = os.umask(0o022)
        os.umask(umask)
        self.assertEqual(os.stat(os.path.join(folder, "report (1).txt")).st_mode & 0o777,
                         0o666 & ~umask)
        upstream.open_gate("second")
        done("report (2).txt")
        self.screen("downloads")
        # A name that climbs out of the folder is kept to its last part, inside the folder.
        upstream.open_gate("escape")
        done("escape.txt")
        upstream.open_gate("data")
        done("data.txt")
        upstream.open_gate("blob")
        done("blob.txt")
        # The newest row is at the foot of the window; its 打开文件夹 opens the folder with the
        # desktop's file manager (GIO's default handler for folders).
        time.sleep(1.0)
        self.screen("downloads-done")
        x, y, width, height = self.x.window_geometry(self.main)
        self.x.click(self.main, width - 132, height - 21)
        harness.wait_until(lambda: os.path.exists(opened) and harness.read_text(opened).strip(), 30,
                           what="the file manager")
        self.assertEqual(harness.read_text(opened).split(), [folder])
        # A connection that drops leaves nothing under the final name, nor a temporary file.
        upstream.open_gate("drop")
        # While it runs, it is written under a hidden temporary name, never the final one.
        self.assertTrue(upstream.dropping.wait(60), "the dropped download never began")
        part = re.compile(r"^\.drop\.bin\.\w{6}\.part$")
        running = harness.wait_until(
            lambda: (lambda names: names if any(part.match(n) for n in names) else None)(
                os.listdir(folder)), 30, what="the temporary file")
        self.assertNotIn("drop.bin", running)
        upstream.release.set()
        shell.wait_for_log("下载 drop.bin 失败：连接中断，文件没有保存")
        # A download folder that has gone is named; nothing is written anywhere.
        moved = folder + "-moved"
        os.rename(folder, moved)
        upstream.open_gate("gone")
        shell.wait_for_log(re.escape(f"下载 report.txt 失败：下载文件夹 {folder} 不存在"))
        time.sleep(1.0)
        self.screen("failures")

        files = {}
        for name in sorted(os.listdir(moved)):
            with open(os.path.join(moved, name), "rb") as f:
                files[name] = f.read()
        self.assertEqual(files, {
            "report.txt": b"the user's own report\n",
            "report (1).txt": REPORT,
            "report (2).txt": REPORT,
            "escape.txt": b"escaped?\n",
            "data.txt": b"data link\n",
            "blob.txt": b"blob link\n",
        })
        self.assertFalse(os.path.exists(folder))
        for outside in (self.profile.home, self.profile.root, self.tmp):
            self.assertFalse(os.path.exists(os.path.join(outside, "escape.txt")), outside)
            self.assertFalse(os.path.exists(os.path.join(outside, "blob.txt")), outside)


    def test_a_write_the_file_system_refuses_is_reported_and_leaves_nothing(self):
        # A file system that takes no more than 1 MiB of any one file (RLIMIT_FSIZE, its signal
        # ignored so that writes fail with EFBIG, as on a full disk they fail with ENOSPC), for
        # the shell and its web processes.
        upstream = Upstream()
        self.addCleanup(upstream.stop)
        folder = os.path.join(self.profile.home, "Downloads")
        os.makedirs(folder)
        limited = os.path.join(self.tmp, "limited.sh")
        with open(limited, "w") as f:
            f.write(f"#!/bin/sh\ntrap '' XFSZ\nulimit -f 2048\nexec '{harness.executable_path()}' \"$@\"\n")
        os.chmod(limited, 0o755)
        self.start_shell(executable=limited, env={"VANTORO_GATEWAY_SETTINGS": self.settings(
            {"DefaultOrigin": upstream.origin + "/big", "Origins": []})})
        shell = self._shells[-1]
        shell.wait_for_log(re.escape(f"下载 big.bin 失败：无法写入下载文件夹 {folder}"), timeout=90)
        time.sleep(1.0)
        self.screen("refused-write")
        self.assertEqual(os.listdir(folder), [])

    def test_a_download_cancelled_before_its_answer_came_is_named_in_the_log(self):
        upstream = Upstream()
        self.addCleanup(upstream.stop)
        folder = os.path.join(self.profile.home, "Downloads")
        os.makedirs(folder)
        shell = self.start_with_settings({"DefaultOrigin": upstream.origin + "/late", "Origins": []})
        self.assertTrue(upstream.asked_late.wait(60), "the download never began")
        time.sleep(1.0)
        self.screen("waiting-download")
        # The row's 取消 is the last thing at the foot of the window.
        _, _, width, height = self.x.window_geometry(self.main)
        self.x.click(self.main, width - 30, height - 21)
        shell.wait_for_log("已取消下载 文件$", timeout=30)
        self.assertEqual(os.listdir(folder), [])

    def settings(self, settings):
        path = os.path.join(self.tmp, "settings-limited.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(settings, f, ensure_ascii=False)
        return path


if __name__ == "__main__":
    unittest.main()
