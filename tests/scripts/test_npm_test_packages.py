"""scripts/npm-test-packages.sh with a stand-in `npm` first on PATH: an install from the committed
lockfile is kept while the lockfile's digest is the same (npm not run again); an unreachable
registry fails with its reason and leaves an older install as it was; a killed install leaves
nothing that counts, and the next run installs."""

import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import stand_ins

SOURCE = os.environ.get("VANTORO_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SCRIPT = os.path.join(SOURCE, "scripts", "npm-test-packages.sh")
LOCKFILE = os.path.join(SOURCE, "tests", "e2e", "npm_gateways", "package-lock.json")

# Stands in for `npm ci ...` in the folder it runs in; FAKE_NPM says how.
FAKE_NPM = r"""#!/bin/bash
echo "$*" >> "$FAKE_NPM_CALLS"
[ -f package-lock.json ] || { echo "npm error no lockfile" >&2; exit 1; }
mkdir -p node_modules/express
case "$FAKE_NPM" in
  ok) echo '{"name":"express"}' > node_modules/express/package.json ;;
  slow) touch "$FAKE_NPM_STARTED"; sleep 60 ;;
  offline)
    echo "npm error code ECONNREFUSED" >&2
    echo "npm error FetchError: request to https://registry.npmjs.org/express failed, reason: connect ECONNREFUSED" >&2
    exit 1 ;;
esac
"""


class NpmTestPackagesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vantoro-npm-packages-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        bin_dir = stand_ins.install(os.path.join(self.tmp, "bin"), {"npm": FAKE_NPM})
        self.calls = os.path.join(self.tmp, "calls")
        self.started = os.path.join(self.tmp, "started")
        self.dest = os.path.join(self.tmp, "build", "npm-gateways")
        self.env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", FAKE_NPM_CALLS=self.calls,
                        FAKE_NPM_STARTED=self.started,
                        VANTORO_NODE_CACHE=os.path.join(self.tmp, "no-node-cache"))
        with open(LOCKFILE, "rb") as f:
            self.digest = hashlib.sha256(f.read()).hexdigest()

    def run_script(self, mode):
        return subprocess.run(["bash", SCRIPT, self.dest], env=dict(self.env, FAKE_NPM=mode),
                              capture_output=True, text=True, timeout=60)

    def npm_calls(self):
        return stand_ins.calls(self.calls)

    def leftovers(self):
        return sorted(n for n in os.listdir(os.path.dirname(self.dest)) if n != "npm-gateways")

    def installed_digest(self):
        try:
            with open(os.path.join(self.dest, "lock-digest")) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def test_installed_once_kept_while_the_lockfile_is_the_same_and_a_failure_keeps_the_old(self):
        done = self.run_script("ok")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.installed_digest(), self.digest)
        self.assertTrue(os.path.isfile(os.path.join(self.dest, "node_modules", "express", "package.json")))
        with open(LOCKFILE, "rb") as a, open(os.path.join(self.dest, "package-lock.json"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(len(self.npm_calls()), 1)
        self.assertIn("ci --ignore-scripts", self.npm_calls()[0])
        # The same lockfile: nothing is asked of the registry.
        self.assertEqual(self.run_script("offline").returncode, 0)
        self.assertEqual(len(self.npm_calls()), 1)

        # An install of another lockfile that cannot be had leaves the old one as it was.
        with open(os.path.join(self.dest, "lock-digest"), "w") as f:
            f.write("an older lockfile")
        failed = self.run_script("offline")
        self.assertEqual(failed.returncode, 1)
        self.assertIn("ECONNREFUSED", failed.stderr)
        self.assertEqual(self.installed_digest(), "an older lockfile")
        self.assertTrue(os.path.isdir(os.path.join(self.dest, "node_modules", "express")))
        self.assertEqual(self.leftovers(), [])
        # Once the registry answers, the new install takes its place.
        self.assertEqual(self.run_script("ok").returncode, 0)
        self.assertEqual(self.installed_digest(), self.digest)
        self.assertEqual(self.leftovers(), [])

    def test_a_killed_install_leaves_nothing_that_counts(self):
        proc = subprocess.Popen(["bash", SCRIPT, self.dest], env=dict(self.env, FAKE_NPM="slow"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.started):
            self.assertLess(time.monotonic(), deadline, "the stand-in npm never started")
            time.sleep(0.05)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)
        self.assertFalse(os.path.exists(self.dest))
        self.assertEqual(self.installed_digest(), None)
        # The next run does not take the half-made folder for an install.
        done = self.run_script("ok")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.installed_digest(), self.digest)
        self.assertEqual(len(self.npm_calls()), 2)

    def test_a_build_folder_with_a_quote_and_spaces_in_its_name(self):
        self.dest = os.path.join(self.tmp, "it's a build", "npm-gateways")
        failed = self.run_script("offline")
        self.assertEqual(failed.returncode, 1)
        self.assertEqual(self.leftovers(), [], "a failed install left its temporary folder")
        done = self.run_script("ok")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.installed_digest(), self.digest)
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
