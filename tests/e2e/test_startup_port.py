"""The gateway-port preflight of the installed shell: a held port shows the conflict dialog;
"退出" ends the start with status 0, "强制关闭" kills the holder and the start goes on."""

import time
import unittest

import harness
from harness import HOLDER

# Listens on the port given as argv[1] until killed; its command line does not name the product.
class PortConflictTest(harness.ShellCase):
    def hold_port(self):
        port = harness.free_port()
        holder = self.start_process(["python3", "-c", HOLDER, str(port), "port-holder"])
        harness.wait_until(lambda: "listening" in harness.read_text(holder.stdout_path),
                           what="the port holder to listen")
        return port, holder

    def conflict_dialog(self, shell, port):
        dialog = self.x.wait_for_window(f"^{harness.PRODUCT}$", pid=shell.pid)
        time.sleep(0.3)  # let the dialog settle its focus and default button
        self.assertEqual(shell.boot_log()[-2:], [f"检查端口 {port}", f"端口 {port} 已被占用"])
        return dialog

    def test_quit_ends_with_status_zero_and_leaves_the_holder(self):
        port, holder = self.hold_port()
        shell = self.start_shell(gateway_port=port)
        dialog = self.conflict_dialog(shell, port)
        self.screenshot("conflict-dialog")
        # "退出" is the left of the two buttons along the dialog's bottom edge.
        _, _, width, height = self.x.window_geometry(dialog)
        self.x.click(dialog, width // 4, height - 12)
        self.assertEqual(shell.wait(), 0)
        self.assertIsNone(holder.poll(), "the holder must not be killed")
        self.assertNotIn(f"端口 {port} 可用", shell.boot_log())

    def test_force_close_kills_the_holder_and_the_start_goes_on(self):
        port, holder = self.hold_port()
        shell = self.start_shell(gateway_port=port)
        dialog = self.conflict_dialog(shell, port)
        self.x.key(dialog, "Return")  # "强制关闭" is the default button
        self.assertEqual(holder.wait(timeout=30), -9)
        shell.wait_for_log(f"^端口 {port} 可用$")
        shell.wait_for_log("^打开启动窗口$")
        self.screenshot("after-force-close")
        self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
