"""The first start with an empty profile, end to end: a build of the shell whose Node origin is a
loopback mirror and whose Node digest is that of the cached pinned runtime repacked as the official
archive (node_fixture). The boot window shows the download's progress, the archive is checked,
unpacked and moved into place, and the gateway runs on the installed Node 24.15.0; a second start
downloads nothing. A different archive is refused before anything is unpacked, with the fatal
dialog and status 1, and the next start installs the right one."""

import filecmp
import os
import re
import signal
import subprocess
import time
import unittest

import harness
import node_fixture
from harness import close, clusters
from node_fixture import ARCHIVE_NAME, ARCHIVE_PATH, VERSION
from harness import NAME_TEXT, STATUS_TEXT

PROGRESS = re.compile(r"^正在安装运行环境 (\d+)%$")
GATEWAY_PROCESS = re.compile(r"^网关进程 (\d+)$")
MAIN_TITLE = f"· {harness.PRODUCT}$"


class FirstStartCase(harness.ShellCase):
    seed_node = False

    def setUp(self):
        try:
            self.fx = node_fixture.fixture()
        except AssertionError as e:
            self.fail(f"preparing the mirror and the test shell failed: {e}")
        super().setUp()
        self.mirror = self.fx.mirror
        self.staging = os.path.join(self.profile.app_data_dir, ".node.partial")

    def start(self):
        return self.start_shell(executable=self.fx.executable)

    def boot_lines(self, shell, start):
        """The boot log of the `start`-th start (0 first), from its "进程启动" on."""
        log = shell.boot_log()
        starts = [i for i, line in enumerate(log) if line == "进程启动"]
        if start >= len(starts):
            return []
        end = starts[start + 1] if start + 1 < len(starts) else len(log)
        return log[starts[start]:end]

    def wait_for_main_page(self, shell):
        """The main window, once it shows a gateway page (its title then ends in the product)."""
        shell.wait_for_log("^启动窗口已关闭$", timeout=120)
        return self.x.wait_for_window(MAIN_TITLE, pid=shell.pid, timeout=60)

    def status_line(self, window, name):
        """A screenshot, and the boot page's status line in it: (width, height) of the text. On a
        busy machine the page can paint its newest text a while after it was set: the picture is
        taken once the page shows its name with a status line below."""
        screen, (x, y, width, height) = harness.painted_boot_page(
            self.x, window, os.path.join(self.artefacts, f"{name}.png"))
        x1, y1 = min(x + width, screen.width), min(y + height, screen.height)
        names = clusters(screen.rows_with(NAME_TEXT, x, x1, y, y1))
        self.assertTrue(names, "no product name on the boot page")
        top = names[-1][1] + 1
        rows = clusters(screen.rows_with(STATUS_TEXT, x, x1, top, y1))
        self.assertEqual(len(rows), 1, "one status line below the name")
        y0, y_end = rows[0][0], rows[0][1]
        xs = [px for py in range(y0, y_end + 1) for px in range(x, x1)
              if close(screen.pixel(px, py), STATUS_TEXT, 20)]
        return max(xs) - min(xs) + 1, y_end - y0 + 1

    def gateway_pid(self, lines):
        return next(int(m.group(1)) for line in lines if (m := GATEWAY_PROCESS.match(line)))

    def assert_installed(self):
        """The node home holds the pinned runtime: the version file, the very program of the
        cache, and the rest of the archive; no staging directory is left."""
        home = self.profile.node_home
        with open(os.path.join(home, "version"), "rb") as f:
            self.assertEqual(f.read(), VERSION.encode())
        node = os.path.join(home, "bin", "node")
        self.assertFalse(os.path.islink(node))
        self.assertEqual(os.stat(node).st_mode & 0o755, 0o755)
        cached = os.path.join(harness.pinned_node_home(), "bin", "node")
        self.assertTrue(filecmp.cmp(node, cached, shallow=False), "bin/node is not the pinned one")
        for part in ("include", "share", "LICENSE"):
            self.assertTrue(os.path.exists(os.path.join(home, part)), part)
        self.assertFalse(os.path.exists(os.path.join(home, ARCHIVE_NAME)))
        self.assertFalse(os.path.lexists(self.staging))
        version = subprocess.run([node, "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(version.stdout.strip(), f"v{VERSION}")
        return node


class FirstStartTest(FirstStartCase):
    def test_first_start_installs_with_progress_and_a_second_start_downloads_nothing(self):
        self.mirror.serve(self.fx.good, hold=0.4)
        shell = self.start()
        harness.wait_until(self.mirror.part_sent.is_set, 60, what="the first part of the archive")
        shell.wait_for_log(PROGRESS.pattern, timeout=60)
        boot = self.x.wait_for_window(f"^{re.escape(harness.PRODUCT)}$", pid=shell.pid)
        time.sleep(1.0)  # let the shell read what was sent and the page paint its last status
        shown = [int(m.group(1)) for l in shell.boot_log() if (m := PROGRESS.match(l))]
        percent = shown[-1]
        width, height = self.status_line(boot, f"installing-{percent}")
        # Still held back: the picture shows the download under way, not a later step.
        log = shell.boot_log()
        self.assertFalse([l for l in log if l.startswith("已保存 Node 安装包")], log)
        self.assertEqual([int(m.group(1)) for l in log if (m := PROGRESS.match(l))], shown)
        self.assertTrue(0 < percent < 100, shown)
        # "正在安装运行环境 NN%" is twice as long as the page's first text, "正在启动": four
        # glyphs are about four line heights wide, this text about ten.
        self.assertGreater(width, 7 * height, f"status line {width}x{height} px")

        self.mirror.release()
        main = self.wait_for_main_page(shell)
        self.screenshot("main-window")
        lines = self.boot_lines(shell, 0)
        home = self.profile.node_home
        node = os.path.join(home, "bin", "node")
        url = self.mirror.origin + ARCHIVE_PATH
        archive = os.path.join(self.staging, ARCHIVE_NAME)
        size = os.path.getsize(self.fx.good)
        pid = self.gateway_pid(lines)
        script = os.path.realpath(os.path.join(self.fx.bundle, "Contents", "Resources", "gateway",
                                               "main", "cli.js"))
        expected = [
            "开始初始化",
            f"Node 目录 {home}",
            f"未安装 Node {VERSION}，开始安装",
            f"下载 Node {url}",
            f"Node 安装包大小 {size}",
            f"已保存 Node 安装包 {size} 字节 {archive}",
            f"Node 安装包校验通过 {self.fx.digest}",
            f"解压 Node -xzf {archive}",
            f"Node 已安装到 {home}",
            "运行环境安装完成，继续启动",
            f"启动网关 {node} {script}",
            f"网关进程 {pid}",
            "等待网关就绪",
            f"网关就绪 {shell.gateway_base}",
            f"打开主窗口 {shell.gateway_base}",
        ]
        for line in expected:
            self.assertIn(line, lines)
        positions = [lines.index(line) for line in expected]
        self.assertEqual(positions, sorted(positions), lines)
        # The progress lines sit between the size and the saved archive: rising by at least 5,
        # ending at 100.
        between = lines[positions[4] + 1:positions[5]]
        # The window side logs too meanwhile (the profile's clean-up ends when it ends): only the
        # installer's own lines count here.
        between = [l for l in between if not l.startswith("旧的 Service Worker 注册")]
        progress = [int(m.group(1)) for l in between if (m := PROGRESS.match(l))]
        self.assertEqual(len(progress), len(between), between)
        self.assertEqual(progress[-1], 100)
        self.assertTrue(all(b >= a + 5 or b == 100 for a, b in zip(progress, progress[1:])),
                        progress)
        self.assertIn(percent, progress)

        installed = self.assert_installed()
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.realpath(installed))
        self.assertTrue(self.x.window_name(main).endswith(f" · {harness.PRODUCT}"))
        self.assertEqual(self.mirror.paths(), [ARCHIVE_PATH])
        shell.signal(signal.SIGTERM)
        self.assertEqual(shell.wait(), 0)

        # The second start finds the installation and asks the mirror for nothing.
        self.mirror.serve(self.fx.good)
        again = self.start()
        self.wait_for_main_page(again)
        lines = self.boot_lines(again, 1)
        self.assertIn(f"已安装 Node {VERSION} {node}", lines)
        self.assertFalse([l for l in lines if l.startswith(("未安装 Node", "下载 Node"))], lines)
        self.assertEqual(os.readlink(f"/proc/{self.gateway_pid(lines)}/exe"),
                         os.path.realpath(installed))
        self.assertEqual(self.mirror.paths(), [])
        again.signal(signal.SIGTERM)
        self.assertEqual(again.wait(), 0)

    def test_a_different_archive_is_refused_and_the_next_start_installs_the_right_one(self):
        self.mirror.serve(self.fx.bad)
        shell = self.start()
        dialog = self.x.wait_for_dialog(f"^{re.escape(harness.PRODUCT)}$", pid=shell.pid,
                                        timeout=90)
        time.sleep(0.3)
        self.screenshot("fatal-dialog")
        lines = self.boot_lines(shell, 0)
        message = f"Node 安装包校验失败：{self.fx.bad_digest}"
        self.assertIn(message, lines)
        self.assertIn(f"已保存 Node 安装包 {os.path.getsize(self.fx.bad)} 字节 "
                      f"{os.path.join(self.staging, ARCHIVE_NAME)}", lines)
        self.assertFalse([l for l in lines if l.startswith(("Node 安装包校验通过", "解压 Node",
                                                            "启动网关"))], lines)
        # Nothing unpacked, nothing kept: no node home, no staging directory.
        self.assertFalse(os.path.lexists(self.profile.node_home))
        self.assertFalse(os.path.lexists(self.staging))
        self.assertEqual(self.mirror.paths(), [ARCHIVE_PATH])
        self.assertTrue(shell.alive(), "the shell waits for the dialog to be confirmed")
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)

        self.mirror.serve(self.fx.good)
        again = self.start()
        self.wait_for_main_page(again)
        lines = self.boot_lines(again, 1)
        self.assertIn(f"Node 安装包校验通过 {self.fx.digest}", lines)
        installed = self.assert_installed()
        self.assertEqual(os.readlink(f"/proc/{self.gateway_pid(lines)}/exe"),
                         os.path.realpath(installed))
        self.assertEqual(self.mirror.paths(), [ARCHIVE_PATH])
        again.signal(signal.SIGTERM)
        self.assertEqual(again.wait(), 0)


if __name__ == "__main__":
    unittest.main()
