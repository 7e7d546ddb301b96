"""The layer check on small trees: each wrong edge is named with its file, whatever form its
include takes; test code stays out of production files; a clean tree passes."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.environ.get("VANTORO_SOURCE_DIR", os.path.join(HERE, "..", "..")),
                      "scripts", "check_layers.py")


def run_on(files):
    with tempfile.TemporaryDirectory() as src:
        for relative, text in files.items():
            path = os.path.join(src, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, src], capture_output=True, text=True,
                              timeout=30)
        return done.returncode, done.stdout


class LayerCheck(unittest.TestCase):
    def test_a_downward_tree_passes(self):
        rc, out = run_on({
            "common/text.h": '#include <string>\n',
            "url/url.h": '#include "common/text.h"\n',
            "platform/platform.h": '#include "common/text.h"\n#include "config/app_config.h"\n',
            "runtime/gateway_slot.h": '#include "platform/platform.h"\n',
            "window/main_window.h": '#include "runtime/gateway_slot.h"\n#include "url/url.h"\n',
            "startup/run.cc": '#include "window/main_window.h"\n#include <gtest/gtest.h>\n',
            "startup/run_test.cc": '#include "tests/support/fake.h"\n#include "tests/support/startup/boot_flow.h"\n'
                                   '#include "../../tests/support/update/packages.h"\n',
            "window/modes.cc": '#include <sys/stat.h>\n#include "modes.h"\n#include "gateway_contract.h"\n'
                               '#include "./settings.h"\n#include "../runtime/session.h"\n',
            "platform/gtk/gtk.cc": '#include "platform/gtk/app.h"\n#include "platform/platform.h"\n',
            "system/task_pool.cc": '#include "system/task_pool.h"\n',
            "system/linux/files_linux.cc": '#include <linux/fs.h>\n#include "system/files.h"\n'
                                             'int f() { return renameat2(0, 0, 0, 0, RENAME_EXCHANGE); }\n',
            "platform/gtk/app.cc": '#include <sys/syscall.h>\nlong g() { return syscall(SYS_close_range); }\n',
            "process/child.cc": '#include "system/descriptors.h"\n'
                                '// pipe2 and O_PATH are named in a comment\n/* and in a block:\n accept4 */\n'
                                'const char* k = "no /proc here"; int open_pipe(int*);\n',
            "process/child_test.cc": '#include <sys/prctl.h>\nconst char* p = "/proc/self/stat";\n',
            "main.cc": '#include "platform/factory.h"\n#include "startup/run.h"\n'
                       'Peers peers{http::curl_client(), process::system_launcher()};\n',
            # The real peers' own definitions, tests that name them, and a comment about them.
            "http/http_client.cc": 'Client& curl_client() { static CurlClient c; return c; }\n',
            "process/child.h": 'Launcher& system_launcher();\n',
            "startup/boot_thread_test.cc": 'Shell shell(Peers{http::curl_client(), launcher});\n',
            "runtime/peers_note.h": '// main.cc passes http::curl_client() down\n'
                                    '/* and system_launcher()\n too */ const char* k = "curl_client()";\n',
        })
        self.assertEqual(rc, 0, out)
        self.assertIn("no violation", out)

    def test_each_wrong_edge_is_named_with_its_file(self):
        cases = [
            ({"runtime/a.cc": '#include "startup/log.h"\n'},
             ["src/runtime/a.cc:1: runtime -> startup"]),
            ({"common/a.h": '\n  #  include "http/client.h"\n'},
             ["src/common/a.h:2: common -> http"]),
            ({"window/a.cc": '#include "update/flow.h"\n', "update/b.cc": '#include "window/a.h"\n'},
             ["update and window include each other", "src/window/a.cc:1", "src/update/b.cc:1"]),
            ({"url/a.cc": '#include "http/a.h"\n', "http/a.cc": '#include "process/a.h"\n',
              "process/a.cc": '#include "url/a.h"\n'},
             ["cycle http -> process -> url -> http"]),
            ({"window/a.cc": '#include "platform/gtk/gtk_app.h"\n'},
             ["src/window/a.cc:1: window -> platform/gtk"]),
            ({"main.cc": '#include "platform/gtk/gtk_platform.h"\n'},
             ["src/main.cc:1: main.cc -> platform/gtk"]),
            ({"newfolder/a.cc": '#include "common/text.h"\n'},
             ["folder \"newfolder\" has no layer"]),
            # The forms a compiler lets through without the layer's include root.
            ({"runtime/a.cc": '#include <startup/core.h>\n'},
             ["src/runtime/a.cc:1: runtime -> startup"]),
            ({"runtime/a.cc": '#include "../startup/core.h"\n'},
             ["src/runtime/a.cc:1: runtime -> startup"]),
            ({"system/linux/a.cc": '#include "./../../startup/core.h"\n'},
             ["src/system/linux/a.cc:1: system/linux -> startup"]),
            # The system layer sits below process and all above it; a system's folder is reached
            # through system/.
            ({"system/a.cc": '#include "url/url.h"\n'},
             ["src/system/a.cc:1: system -> url"]),
            ({"system/a.cc": '#include "platform/platform.h"\n'},
             ["src/system/a.cc:1: system -> platform"]),
            ({"update/install.cc": '#include "system/linux/files.h"\n'},
             ["src/update/install.cc:1: update -> system/linux"]),
            # Linux-only headers and calls outside the Linux folders.
            ({"update/install.cc": '#include <fcntl.h>\n#include <linux/openat2.h>\n'},
             ["src/update/install.cc:2: <linux/openat2.h> is Linux-only"]),
            ({"system/a.cc": '#include <sys/prctl.h>\n'},
             ["src/system/a.cc:1: <sys/prctl.h> is Linux-only"]),
            ({"process/child.cc": 'int f(int* fds) {\n  return ::pipe2(fds, O_CLOEXEC);\n}\n'},
             ["src/process/child.cc:2: pipe2 is Linux-only"]),
            ({"startup/preflight.cc": 'int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // ok?\n'},
             ["src/startup/preflight.cc:1: SOCK_CLOEXEC is Linux-only"]),
            ({"update/install.cc": '/* a comment */ int fd = open(".", O_PATH);\n'},
             ["src/update/install.cc:1: O_PATH is Linux-only"]),
            ({"system/paths.cc": 'auto p = read_symlink("/proc/self/exe");\n'},
             ["src/system/paths.cc:1: /proc/ is Linux-only"]),
            ({"http/client.cc": 'constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";\n'},
             ["src/http/client.cc:1: /etc/ssl/ is Linux-only"]),
            ({"window/a.cc": '#include "../platform/gtk/gtk_app.h"\n'},
             ["src/window/a.cc:1: window -> platform/gtk"]),
            ({"runtime/a.cc": '#include "../../gateway/x.h"\n'},
             ["src/runtime/a.cc:1: \"../../gateway/x.h\" lies outside src/"]),
            # Test code only in tests.
            ({"window/main_window.cc": '#include "tests/support/fake_platform.h"\n'},
             ["src/window/main_window.cc:1: \"tests/support/fake_platform.h\" is test code"]),
            ({"window/main_window.cc": '#include "../../tests/support/fake_platform.h"\n'},
             ["is test code, included by a production file"]),
            ({"update/update_flow.cc": '#include "tests/support/update/packages.h"\n'},
             ["src/update/update_flow.cc:1: \"tests/support/update/packages.h\" is test code"]),
            ({"window/modes.h": '#include "window/modes_test.cc"\n'},
             ["src/window/modes.h:1: \"window/modes_test.cc\" is test code"]),
            # Test support has no place in src/, whatever includes it.
            ({"window/window_test_fixture.h": '#include "window/main_window.h"\n',
              "update/install_kill_helper.cc": 'int main() {}\n', "url/url_test_data.cc": '\n'},
             ["src/window/window_test_fixture.h: test support belongs under tests/support/",
              "src/update/install_kill_helper.cc: test support", "src/url/url_test_data.cc: test support"]),
            # A real peer chosen below the composition root: a default argument, a call.
            ({"runtime/gateway_client.h": 'GatewayClient(std::string base,\n'
                                          '  http::Client& http = http::curl_client());\n'},
             ["src/runtime/gateway_client.h:2: curl_client() chooses a real peer"]),
            ({"startup/run.cc": 'Preflight p(platform, port, {process::system_launcher ()});\n'},
             ["src/startup/run.cc:1: system_launcher() chooses a real peer"]),
            ({"process/child_posix.cc": 'auto& h = http::curl_client();\n'},
             ["src/process/child_posix.cc:1: curl_client() chooses a real peer"]),
        ]
        for files, expected in cases:
            with self.subTest(files=files):
                rc, out = run_on(files)
                self.assertEqual(rc, 1, out)
                for text in expected:
                    self.assertIn(text, out)

    def test_a_missing_source_folder_fails(self):
        done = subprocess.run([sys.executable, SCRIPT, os.path.join(HERE, "no-such-folder")],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    unittest.main()
