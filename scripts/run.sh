#!/usr/bin/env bash
# Builds the shell, installs the bundle and starts it.
#
#   scripts/run.sh [--real-profile] [--seconds N]
#
# - Installs the needed Debian packages (scripts/setup.sh), configures and builds in ./build and
#   installs the bundle into build/bundle/Vantoro.app.
# - By default the shell runs with a throwaway profile: HOME and XDG_DATA_HOME under
#   build/run-profile, so a try never touches your real data. The profile's runtime folder is
#   seeded with the pinned Node 24.15.0 that scripts/setup.sh keeps in a cache (see
#   scripts/node-cache.sh), or, when that could not be fetched, with the `node` on PATH; the script
#   says which.
# - --real-profile runs with your own HOME and data folder instead, and the real first-start
#   download of the pinned runtime.
# - With a display the shell runs until you quit it (menu, closing the mode page, or Ctrl+C).
# - Without one (no DISPLAY) it runs under Xvfb, saves screenshots into build/run-artefacts (the
#   boot window, then the main window once it shows the gateway's page) and stops the shell after
#   N seconds (default 30) or on Ctrl+C.
# - A try with the throwaway profile points the updater at an unused loopback port, so that it
#   never reaches the network; --real-profile builds with the real update host.
# Ctrl+C, SIGTERM and SIGHUP are passed on to the shell, which quits in order and stops its gateway.
# The gateway listens on VANTORO_GATEWAY_PORT (default 8787); if that port is taken the shell asks
# in a dialog first, which under Xvfb nobody can answer: set another port then.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${VANTORO_RUN_BUILD_DIR:-$root/build}

real_profile=0
seconds=30
while [ $# -gt 0 ]; do
  case "$1" in
    --real-profile) real_profile=1 ;;
    --seconds) shift; seconds=${1:?--seconds needs a number} ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup.sh
# The same value as scripts/test.sh, so that the two share ./build without rebuilding.
update_host=127.0.0.1:9
[ "$real_profile" -eq 1 ] && update_host=update.corvinade.com
cmake -S "$root" -B "$build_dir" -DVANTORO_BUILD_SHELL=ON -DVANTORO_UPDATE_HOST="$update_host" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
rm -rf "$build_dir/bundle"
cmake --install "$build_dir" --prefix "$build_dir/bundle" >/dev/null
exe="$build_dir/bundle/Vantoro.app/Contents/MacOS/Vantoro"
echo "run: bundle installed at $build_dir/bundle/Vantoro.app"

if [ "$real_profile" -eq 0 ]; then
  # Looked up before HOME moves: the cache lives under the real one.
  cached=$(bash scripts/node-cache.sh home) || cached=""
  profile="$build_dir/run-profile"
  export HOME="$profile/home"
  export XDG_DATA_HOME="$profile/data"
  mkdir -p "$HOME" "$XDG_DATA_HOME"
  node_home="$XDG_DATA_HOME/com.corvinade.agent/node"
  # The cached pinned runtime (scripts/setup.sh fetched it), else this machine's node: the node
  # home gets the version file and a link to the program, which passes the installation check.
  if [ -n "$cached" ]; then
    node="$cached/bin/node"
    what="the pinned Node 24.15.0 from $cached"
  elif node=$(command -v node); then
    node=$(readlink -f "$node")
    what="this machine's node ($node, $("$node" --version)), as the pinned one is not cached"
  else
    node=""
  fi
  if [ -n "$node" ]; then
    mkdir -p "$node_home/bin"
    printf '24.15.0' > "$node_home/version"
    ln -sfn "$node" "$node_home/bin/node"
    echo "run: throwaway profile in $profile; its runtime is $what"
  else
    echo "run: throwaway profile in $profile; no node on PATH, so the first start downloads the pinned runtime"
  fi
else
  echo "run: using your real profile (HOME=$HOME); the first start downloads the pinned runtime"
fi
boot_log="$HOME/.vantoro/logs/boot.log"
echo "run: boot log: $boot_log"

xvfb_pid=""
shell_pid=""
cleanup() {
  if [ -n "$shell_pid" ] && kill -0 "$shell_pid" 2>/dev/null; then
    kill -TERM "$shell_pid" 2>/dev/null || true
    wait "$shell_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
forward() { [ -n "$shell_pid" ] && kill -"$1" "$shell_pid" 2>/dev/null || true; }
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward HUP' HUP

# Log lines written from here on (the file is never truncated).
log_lines() { [ -f "$boot_log" ] && tail -n +"$((log_start + 1))" "$boot_log" || true; }
log_start=0
[ -f "$boot_log" ] && log_start=$(wc -l < "$boot_log")

if [ -z "${DISPLAY:-}" ]; then
  artefacts="$build_dir/run-artefacts"
  mkdir -p "$artefacts"
  rm -f "$artefacts"/*.png  # only this run's pictures
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r number < "$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  echo "run: no display; running under Xvfb on $DISPLAY, screenshots go to $artefacts"
fi

"$exe" "$@" &
shell_pid=$!

if [ -n "$xvfb_pid" ]; then
  shot() {
    if import -window root "$artefacts/$1.png" 2>/dev/null; then
      echo "run: screenshot $artefacts/$1.png"
    else
      echo "run: screenshot $1 failed"
      return 1
    fi
  }
  # From this line on the main window is being opened over the boot window.
  boot_window_covered() { log_lines | grep -q ' 打开主窗口 '; }
  waited=0
  took_boot=0
  took_main=0
  told_port=0
  while kill -0 "$shell_pid" 2>/dev/null && [ "$waited" -lt "$((seconds * 2))" ]; do
    if [ "$told_port" -eq 0 ] && log_lines | grep -q ' 端口 [0-9]* 已被占用$'; then
      told_port=1
      shot port-dialog || true
      echo "run: the gateway port is taken and the shell asks in a dialog nobody can answer here;" \
        "end what holds it or set VANTORO_GATEWAY_PORT to a free port"
    fi
    if [ "$took_boot" -eq 0 ] && log_lines | grep -q ' 打开启动窗口$'; then
      took_boot=1
      sleep 0.3  # let the boot page paint
      # With the runtime already installed the boot takes well under a second: a picture taken
      # once the main window opens would show that window under the wrong name.
      if boot_window_covered; then
        echo "run: the main window opened before the boot window's screenshot (a quick start)"
      elif shot boot-window && boot_window_covered; then
        rm -f "$artefacts/boot-window.png"
        echo "run: the main window opened while the boot window's screenshot was taken; dropped it"
      fi
    fi
    if [ "$took_main" -eq 0 ] && log_lines | grep -q ' 启动窗口已关闭$'; then
      sleep 2; shot main-window || true; took_main=1
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
  [ "$took_main" -eq 1 ] || shot last-screen || true
  if kill -0 "$shell_pid" 2>/dev/null; then
    echo "run: stopping the shell after ${seconds} s"
    kill -TERM "$shell_pid" 2>/dev/null || true
  fi
fi

status=0
while :; do
  wait "$shell_pid" && status=0 || status=$?
  # A trapped signal interrupts wait; go on waiting for the shell itself.
  kill -0 "$shell_pid" 2>/dev/null || break
done
shell_pid=""
echo "run: the shell ended with status $status"
exit "$status"
