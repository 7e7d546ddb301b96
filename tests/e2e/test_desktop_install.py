"""The per-user install (scripts/install.sh) in a throwaway HOME whose path has a space, quotes and
a dollar sign: the entry passes desktop-file-validate and GIO finds it by its id with the installed
executable; GTK's icon theme resolves the icon at 32 and 128 pixels; gtk-launch starts the installed
shell, whose main window's WM_CLASS is the entry's StartupWMClass and whose _NET_WM_ICON holds the
bundle's icons; a dialog shown before the application exists carries the icon too; a second install
over the running shell is refused and changes nothing; a later install upgrades the bundle;
--uninstall leaves no file of the install and keeps the application data; --purge removes that;
the uninstall that the installed bundle's own script runs offers that removal at a terminal and
otherwise prints a command that still works once the script has gone with the bundle."""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

import harness
from harness import HOLDER

DESKTOP_ID = harness.IDENTIFIER + ".desktop"
MAIN_TITLE = "^橙川灵匣$|· 橙川灵匣$"


def gi_python():
    """A Python that has GObject introspection (Debian's python3-gi lives in Debian's Python)."""
    for candidate in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if candidate and subprocess.run([candidate, "-c", "import gi"], capture_output=True,
                                        timeout=30).returncode == 0:
            return candidate
    raise AssertionError("no Python with python3-gi (gir1.2-gtk-3.0): run scripts/setup.sh")


def installer():
    return os.path.join(harness.source_dir(), "scripts", "install.sh")


def tree_files(root):
    """Every path under `root` (folders and files), relative, as a set."""
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def tree_digest(root):
    """Relative path, mode and content of every entry under `root`, as a sorted list."""
    out = []
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            content = b""
            if os.path.islink(path):
                content = os.readlink(path).encode()
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    content = f.read()
            out.append((os.path.relpath(path, root), st.st_mode, hash(content)))
    return sorted(out)


def read_entry(path):
    """The [Desktop Entry] group as a dict of raw values."""
    values, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                values[key] = value
    return values


def net_wm_icons(cardinals):
    """{(width, height): [pixels]} from the _NET_WM_ICON cardinals."""
    icons, i = {}, 0
    while i + 2 <= len(cardinals):
        w, h = cardinals[i], cardinals[i + 1]
        icons[(w, h)] = cardinals[i + 2:i + 2 + w * h]
        i += 2 + w * h
    return icons


class DesktopInstallTest(harness.ShellCase):
    def setUp(self):
        super().setUp()
        # A profile whose paths need every kind of quoting a desktop entry has.
        self.profile = harness.Profile(os.path.join(self.tmp, "用户 'a' \"b\" $c"))
        self.data = self.profile.data_home
        self.bundle_dest = os.path.join(self.data, "vantoro", "Vantoro.app")
        self.executable = os.path.join(self.bundle_dest, "Contents", "MacOS", "Vantoro")
        self.entry = os.path.join(self.data, "applications", DESKTOP_ID)

    def install(self, *args, expect=0, env=None):
        done = subprocess.run([installer(), *args], env=self.env(**(env or {})), capture_output=True,
                              text=True, timeout=120, stdin=subprocess.DEVNULL)
        with open(os.path.join(self.artefacts, "installer.log"), "a", encoding="utf-8") as log:
            log.write(f"$ install.sh {' '.join(args)}\n{done.stdout}{done.stderr}"
                      f"(status {done.returncode})\n")
        if expect is not None:
            self.assertEqual(done.returncode, expect, done.stdout + done.stderr)
        return done

    def query(self, *args):
        here = os.path.dirname(os.path.abspath(__file__))
        done = subprocess.run([gi_python(), os.path.join(here, "desktop_query.py"), *args],
                              env=self.env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def xprop(self, window, *names):
        return self.x.run("xprop", "-notype", "-id", str(window), *names)

    def window_icons(self, window):
        out = self.xprop(window, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
        self.assertIn("=", out, f"no _NET_WM_ICON on window {window}: {out!r}")
        return net_wm_icons([int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])])

    def assert_carries_the_icon(self, window):
        icons = self.window_icons(window)
        for size in (32, 128, 256):
            self.assertIn((size, size), icons, f"window {window} has icons {sorted(icons)}")
        small = self.query(DESKTOP_ID, harness.IDENTIFIER, "--pixels", os.path.join(
            self.bundle_dest, "Contents", "Resources", "icons", "32x32.png"))["pixels"]
        self.assertEqual(icons[(32, 32)], small[2:], "the 32-pixel window icon is not the app's")

    def launched_pids(self):
        """Live processes of this test whose executable is the installed bundle's."""
        found = []
        for pid in self.reaper.tagged_pids():
            try:
                if os.readlink(f"/proc/{pid}/exe") != self.executable:
                    continue
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(") ", 1)[1][0] != "Z":
                        found.append(pid)
            except (OSError, IndexError):
                continue
        return found

    def launched_shell(self):
        """The pid of the shell that gtk-launch started from the installed bundle."""
        pids = harness.wait_until(self.launched_pids, 30, what="the launched shell")
        self.assertEqual(len(pids), 1, pids)
        return pids[0]

    def test_install_launch_refuse_upgrade_uninstall(self):
        before = tree_files(self.profile.root)
        self.install()

        # The entry as a validator and GIO see it.
        validate = subprocess.run(["desktop-file-validate", self.entry], capture_output=True,
                                  text=True, timeout=30)
        self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)
        self.assertNotRegex(validate.stdout + validate.stderr, r"(error|warning):")
        raw = read_entry(self.entry)
        self.assertEqual(raw["Type"], "Application")
        self.assertEqual(raw["Name"], harness.PRODUCT)
        self.assertEqual(raw["Icon"], harness.IDENTIFIER)
        self.assertEqual(raw["StartupWMClass"], harness.IDENTIFIER)
        # The caches are refreshed (setup.sh installs both tools) and the icon cache is current.
        icon_cache = os.path.join(self.data, "icons", "hicolor", "icon-theme.cache")
        self.assertTrue(os.path.isfile(os.path.join(self.data, "applications", "mimeinfo.cache")))
        self.assertTrue(os.path.isfile(icon_cache))
        for folder, _, _ in os.walk(os.path.dirname(icon_cache)):
            self.assertLessEqual(os.stat(folder).st_mtime, os.stat(icon_cache).st_mtime, folder)
        seen = self.query(DESKTOP_ID, harness.IDENTIFIER, "32", "128")
        entry = seen["entry"]
        self.assertIsNotNone(entry, "GIO does not find the entry by its id")
        self.assertEqual(entry["filename"], self.entry)
        # GIO drops an entry whose TryExec is not there; gtk-launch below shows that Exec's
        # quoting reaches the installed executable.
        self.assertTrue(entry["startup_notify"])
        self.assertTrue(entry["should_show"])
        self.assertIn("Utility", entry["categories"].split(";"))
        for size in ("32", "128"):
            icon = seen["icons"][size]
            self.assertIsNotNone(icon, f"the icon theme has no {size}-pixel icon")
            self.assertTrue(icon["filename"].startswith(os.path.join(self.data, "icons", "hicolor")),
                            icon["filename"])
            self.assertEqual(icon["base_size"], int(size))

        # Started the way a launcher starts it.
        port = harness.free_port()
        launch = self.start_process(["gtk-launch", DESKTOP_ID], env={
            "VANTORO_GATEWAY_PORT": port, "VANTORO_DEMO_PORT": harness.free_port()})
        self.assertEqual(launch.wait(timeout=60), 0, harness.read_text(launch.stderr_path))
        pid = self.launched_shell()
        main = self.x.wait_for_window(MAIN_TITLE, pid=pid, timeout=90)
        harness.wait_until(lambda: self.profile.boot_log().count("启动窗口已关闭"), 90,
                           what="the boot to finish")
        main = self.x.wait_for_window(MAIN_TITLE, pid=pid, timeout=30)
        self.screenshot("launched")
        self.assertEqual(self.xprop(main, "WM_CLASS").strip(),
                         f'WM_CLASS = "{harness.IDENTIFIER}", "{raw["StartupWMClass"]}"')
        self.assert_carries_the_icon(main)

        # A second install while it runs is refused and touches nothing.
        installed = tree_digest(self.bundle_dest)
        refused = self.install(expect=1)
        self.assertTrue(refused.stderr.startswith("安装失败："), refused.stderr)
        self.assertIn("正在运行", refused.stderr)
        self.assertIn(str(pid), refused.stderr)
        self.assertEqual(tree_digest(self.bundle_dest), installed)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.bundle_dest))),
                         ["Vantoro.app", "installed-files"])
        refused = self.install("--uninstall", expect=1)
        self.assertTrue(refused.stderr.startswith("卸载失败："), refused.stderr)
        self.assertIn("请先退出它再卸载", refused.stderr)
        self.assertTrue(os.path.exists(self.entry))
        self.assertEqual(tree_digest(self.bundle_dest), installed)
        os.kill(pid, 0)  # still running

        os.kill(pid, signal.SIGTERM)
        harness.wait_until(lambda: not self.launched_pids(), 30, what="the shell to end")

        # Once it has ended, installing again upgrades: the bundle is the source's again.
        stray = os.path.join(self.bundle_dest, "Contents", "Resources", "left-over")
        with open(stray, "w") as f:
            f.write("from the old install\n")
        self.install()
        self.assertFalse(os.path.exists(stray))
        self.assertEqual(tree_digest(self.bundle_dest), tree_digest(harness.bundle_path()))

        # Uninstall: nothing of the install is left; the application data and the log stay.
        self.assertTrue(os.path.isdir(self.profile.app_data_dir))
        data_before = tree_files(self.profile.node_home)
        # The previous bundle an update keeps until its new version has started once goes too.
        kept = os.path.join(os.path.dirname(self.bundle_dest), ".Vantoro.app.previous", "Vantoro.app")
        shutil.copytree(harness.bundle_path(), kept, symlinks=True)
        self.install("--uninstall")
        # What the running shell wrote is application data (its folder, the boot log, caches,
        # GTK's run-time files, the session bus address that D-Bus's autolaunch leaves where no
        # session bus runs); anything else new in the data folder or HOME is the install's.
        after = tree_files(self.profile.root)
        rel = lambda path: os.path.relpath(path, self.profile.root)  # noqa: E731
        ours = (rel(self.data), rel(self.profile.home))
        kept = (rel(self.profile.app_data_dir), rel(os.path.join(self.profile.home, ".vantoro")),
                rel(os.path.join(self.profile.home, ".dbus")))
        left = {p for p in after - before
                if p.startswith(tuple(d + os.sep for d in ours))
                and not any(p == k or p.startswith(k + os.sep) for k in kept)}
        self.assertEqual(left, set(), "the uninstall left these behind")
        for gone in ("vantoro", "applications", "icons"):
            self.assertFalse(os.path.exists(os.path.join(self.data, gone)), gone)
        self.assertEqual(tree_files(self.profile.node_home), data_before)
        self.assertTrue(os.path.isfile(self.profile.boot_log_path))

        # Asked to, it removes the application data and the boot log as well.
        purged = self.install("--uninstall", "--purge")
        self.assertIn("已删除应用数据", purged.stdout)
        self.assertFalse(os.path.exists(self.profile.app_data_dir))
        self.assertFalse(os.path.exists(os.path.join(self.profile.root, "cache",
                                                     harness.IDENTIFIER)))
        self.assertFalse(os.path.exists(os.path.dirname(os.path.dirname(
            self.profile.boot_log_path))))

    def at_terminal(self, argv, answer, prompt="输入 y 删除", timeout=60):
        """Runs `argv` with a pseudo-terminal as its standard input and output, types `answer`
        and Return once `prompt` shows (never, when `answer` is None); gives (status, output)."""
        master, slave = os.openpty()
        proc = subprocess.Popen(argv, env=self.env(), stdin=slave, stdout=slave, stderr=slave,
                                start_new_session=True)
        os.close(slave)
        out, typed = b"", False
        try:
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.5)
                if ready:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:  # the terminal's other side has closed: the script ended
                        break
                    if not chunk:
                        break
                    out += chunk
                if answer is not None and not typed and prompt.encode() in out:
                    os.write(master, answer.encode() + b"\r")
                    typed = True
            status = proc.wait(timeout=30)
        finally:
            os.close(master)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        text = out.decode("utf-8", "replace").replace("\r\n", "\n")
        with open(os.path.join(self.artefacts, "installer.log"), "a", encoding="utf-8") as log:
            log.write(f"$ (terminal) {' '.join(argv)} <<< {answer!r}\n{text}(status {status})\n")
        return status, text

    def shell_data(self):
        """The paths the shell itself writes (application data, web cache, boot log folder), made
        to exist, as after a run."""
        cache = os.path.join(self.profile.root, "cache", harness.IDENTIFIER)
        logs = os.path.dirname(os.path.dirname(self.profile.boot_log_path))
        for path in (self.profile.node_home, cache, os.path.join(logs, "logs")):
            os.makedirs(path, exist_ok=True)
        with open(self.profile.boot_log_path, "w") as f:
            f.write("2026-01-01 00:00:00 earlier run\n")
        return [self.profile.app_data_dir, cache, logs]

    def test_uninstall_from_the_installed_bundle_offers_the_purge_in_a_way_that_works(self):
        own_script = os.path.join(self.bundle_dest, "Contents", "Resources", "install.sh")
        cases = [
            # how it is run, the answer typed, whether the data is gone afterwards
            ("terminal", "", False),
            ("terminal", "y", True),
            ("no terminal", None, False),
        ]
        for how, answer, purged in cases:
            with self.subTest(how=how, answer=answer):
                data = self.shell_data()
                self.install()
                self.assertTrue(os.access(own_script, os.X_OK), own_script)
                if how == "terminal":
                    status, out = self.at_terminal([own_script, "--uninstall"], answer)
                else:
                    done = subprocess.run([own_script, "--uninstall"], env=self.env(),
                                          capture_output=True, text=True, timeout=120,
                                          stdin=subprocess.DEVNULL)
                    status, out = done.returncode, done.stdout + done.stderr
                self.assertEqual(status, 0, out)
                self.assertIn("已卸载", out)
                self.assertFalse(os.path.exists(self.bundle_dest))
                self.assertFalse(os.path.exists(own_script))
                self.assertNotIn("--purge", out, "it suggests a script that is gone")
                for path in data:
                    self.assertEqual(os.path.exists(path), not purged, path)
                if how == "no terminal":
                    # The printed command removes exactly the shell's data, whatever the quoting.
                    lines = [line.strip() for line in out.splitlines()
                             if line.strip().startswith("rm -rf -- ")]
                    self.assertEqual(len(lines), 1, out)
                    done = subprocess.run(["bash", "-c", lines[0]], env=self.env(),
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    for path in data:
                        self.assertFalse(os.path.exists(path), path)
                    self.assertTrue(os.path.isdir(self.profile.home))
                    self.assertTrue(os.path.isdir(self.data))
        # With nothing left to remove, an uninstall asks nothing.
        status, out = self.at_terminal([installer(), "--uninstall"], None)
        self.assertEqual(status, 0, out)
        self.assertNotIn("输入 y", out)

    def test_a_dialog_before_the_application_carries_the_icon(self):
        self.install()
        port = harness.free_port()
        holder = self.start_process(["python3", "-c", HOLDER, str(port)])
        harness.wait_until(lambda: "listening" in harness.read_text(holder.stdout_path),
                           what="the port holder to listen")
        shell = self.start_shell(executable=self.executable, gateway_port=port)
        dialog = self.x.wait_for_window(f"^{harness.PRODUCT}$", pid=shell.pid)
        self.assertEqual(self.x.window_type(dialog), "DIALOG")
        self.assert_carries_the_icon(dialog)
        self.assertEqual(self.xprop(dialog, "WM_CLASS").strip(),
                         f'WM_CLASS = "{harness.IDENTIFIER}", "{harness.IDENTIFIER}"')

    def copy_of_the_bundle(self, name):
        """A copy of the build's bundle to install from, in a folder of its own."""
        copy = os.path.join(self.tmp, name, "Vantoro.app")
        shutil.copytree(harness.bundle_path(), copy, symlinks=True)
        return copy

    def test_an_upgrade_that_fails_or_is_stopped_keeps_the_installed_bundle(self):
        """The swap is the bundle's own installer's (vantoro-install, the self-update's exchange):
        a copy that fails half-way or is stopped leaves the installed bundle and nothing else."""
        self.install()
        installed = tree_digest(self.bundle_dest)
        entry = harness.read_text(self.entry)
        base = os.path.dirname(self.bundle_dest)

        # The copy meets what a bundle may not hold, after much of it has been copied.
        with_pipe = self.copy_of_the_bundle("with-pipe")
        os.mkfifo(os.path.join(with_pipe, "Contents", "Resources", "zz-pipe"))
        done = self.install(with_pipe, expect=1)
        self.assertIn("安装失败：", done.stderr)
        self.assertIn("是设备、管道或套接字", done.stderr)
        self.assertEqual(tree_digest(self.bundle_dest), installed)
        self.assertEqual(sorted(os.listdir(base)), ["Vantoro.app", "installed-files"])
        self.assertEqual(harness.read_text(self.entry), entry)

        # Stopped in the middle of the copy: the script passes the signal on, the installer stops
        # before the swap, nothing half-copied is left. (Its test build pauses in the copy.)
        paused = self.copy_of_the_bundle("paused")
        shutil.copy(os.environ["VANTORO_PAUSED_INSTALLER"],
                    os.path.join(paused, "Contents", "MacOS", "vantoro-install"))
        marker = os.path.join(self.tmp, "copying")
        proc = subprocess.Popen([installer(), paused],
                                env={**self.env(), "VANTORO_TEST_PAUSE_MARKER": marker},
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            harness.wait_until(lambda: os.path.exists(marker), 30, what="the copy to start")
            self.assertTrue(any(name.startswith(".Vantoro.app.update-") for name in os.listdir(base)))
            proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("安装已中断，原来的应用包没有改动", err)
        self.assertEqual(tree_digest(self.bundle_dest), installed)
        self.assertEqual(sorted(os.listdir(base)), ["Vantoro.app", "installed-files"])
        self.assertEqual(harness.read_text(self.entry), entry)

        # The next install goes through, from a copy, as from the build's bundle.
        self.install(self.copy_of_the_bundle("again"))
        self.assertEqual(tree_files(self.bundle_dest), tree_files(harness.bundle_path()))
        self.assertEqual(sorted(os.listdir(base)), ["Vantoro.app", "installed-files"])

    def test_bad_bundles_and_options_are_refused_without_a_trace(self):
        broken = os.path.join(self.tmp, "Broken.app")
        os.makedirs(os.path.join(broken, "Contents", "MacOS"))
        no_installer = self.copy_of_the_bundle("no-installer")
        os.remove(os.path.join(no_installer, "Contents", "MacOS", "vantoro-install"))
        cases = [
            ([os.path.join(self.tmp, "missing.app")], 1, "没有找到应用包"),
            ([broken], 1, "缺少可执行文件"),
            ([no_installer], 1, "缺少安装程序 Contents/MacOS/vantoro-install"),
            (["--purge"], 2, "--purge"),
            (["--bogus"], 2, "未知选项"),
            ([harness.bundle_path(), broken], 2, "只能给一个应用包"),
        ]
        before = tree_files(self.profile.root)
        for args, status, text in cases:
            with self.subTest(args=args):
                done = self.install(*args, expect=status)
                self.assertIn(text, done.stderr)
                self.assertEqual(tree_files(self.profile.root), before)
        # A system without a runtime package: Debian 13's t64 libraries stand for the names they
        # provide, and only the one really missing is named.
        admin = os.path.join(self.tmp, "dpkg")
        os.makedirs(admin)
        installed = [("libwebkit2gtk-4.1-0", ""), ("libgtk-3-0t64", "libgtk-3-0 (= 3.24.49-3)"),
                     ("libsoup-3.0-0", ""), ("libcurl4t64", "libcurl4 (= 8.14.1-2)"),
                     ("libarchive13t64", "libarchive13 (= 3.7.4-4)"), ("ca-certificates", ""),
                     ("lsof", ""), ("procps", "watch"), ("tar", ""), ("perl", ""), ("dash", ""),
                     ("fonts-noto-cjk", ""), ("locales", "")]
        with open(os.path.join(admin, "status"), "w") as f:
            for name, provides in installed + [("libsodium23", "")]:
                status = "deinstall ok config-files" if name == "libsodium23" else "install ok installed"
                f.write(f"Package: {name}\nStatus: {status}\nArchitecture: amd64\nVersion: 1\n"
                        f"Maintainer: x\nDescription: x\n" + (f"Provides: {provides}\n" if provides else "") + "\n")
        done = self.install(env={"DPKG_ADMINDIR": admin}, expect=1)
        self.assertIn("缺少运行所需的软件包：libsodium23。", done.stderr)
        self.assertEqual(tree_files(self.profile.root), before)
        # Uninstalling what was never installed is not an error and removes nothing.
        done = self.install("--uninstall")
        self.assertIn("没有安装", done.stdout)
        self.assertEqual(tree_files(self.profile.root), before)


if __name__ == "__main__":
    unittest.main()
