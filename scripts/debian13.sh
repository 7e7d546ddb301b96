#!/usr/bin/env bash
# The Debian 13 (trixie) tier: the shell built and tested in a Debian 13 root, beside the machine's
# own system.
#
#   scripts/debian13.sh root                make the root when it is missing or stale; print its path
#   scripts/debian13.sh test REPORTS [--all]
#                                           build in the root and run there the unit and integration
#                                           tests and the locale, desktop and window end-to-end tests
#                                           (--all: scripts/test.sh's every tier); one ctest JUnit
#                                           report per run is written into the folder REPORTS
#   scripts/debian13.sh run [COMMAND...]    a command (default: a shell) in the root, this checkout
#                                           at /src
#
# The root is debootstrap's minbase from the Debian archive this machine's apt uses, plus what
# scripts/setup.sh installs, run inside it. It is cached in
# ${XDG_CACHE_HOME:-~/.cache}/vantoro/debian13-root and made again when scripts/setup.sh (the package
# list) or the way it is made changes. It is made in a temporary folder beside it and renamed into
# place once complete, so a killed build leaves nothing that counts (leftovers go at the next build).
#
# Everything runs as root in private mount and process namespaces (unshare): /proc, /dev, /dev/pts,
# /dev/shm, /sys, a fresh /tmp, this checkout (/src) and the fetched caches are mounted there,
# unmounted on exit by a trap and in any case gone with the namespace, so nothing stays mounted on
# the host, and no process started in the root outlives the script, even when it is killed.
# Inside, the checkout's build, build-asan and build-fuzz are its build-debian13, build-debian13-asan
# and build-debian13-fuzz: the root builds where every script and test expects a build, and never
# into the host's.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
suite=trixie
# Bumped when the way the root is made changes.
root_format=2
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vantoro
root=$cache/debian13-root
node_version=24.15.0
node_home=${VANTORO_NODE_CACHE:-$cache}/node-v$node_version
idna_inputs=${VANTORO_IDNA_CACHE:-$cache/idna-inputs}
# Bounds on the slow steps (seconds).
debootstrap_limit=1200
setup_limit=2400
test_limit=${VANTORO_DEBIAN13_LIMIT:-3000}

say() { echo "debian13: $*" >&2; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The archive this machine's apt reads from: the first non-security "deb" source of
# /etc/apt/sources.list and /etc/apt/sources.list.d (both the one-line and the deb822 format).
mirror() {
  python3 - <<'EOF'
import glob, re, sys
def entries():
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try: lines = open(path).read().splitlines()
        except OSError: continue
        for line in lines:
            line = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
            if len(line) >= 3 and line[0] == "deb": yield line[1], line[2]
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        try: text = open(path).read()
        except OSError: continue
        for stanza in re.split(r"\n\s*\n", text):
            fields = {}
            for line in stanza.splitlines():
                if line.startswith("#") or ":" not in line: continue
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.split()
            if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"])[0] == "no": continue
            for uri in fields.get("uris", []):
                for suite in fields.get("suites", []): yield uri, suite
for uri, suite in entries():
    if "security" not in suite and uri.startswith(("http://", "https://")):
        print(uri.rstrip("/")); sys.exit(0)
sys.exit(1)
EOF
}

# What the root is made from: a different value means a stale root.
root_key() {
  { echo "format $root_format suite $suite"; cat "$here/scripts/setup.sh"; } | sha256sum | cut -d' ' -f1
}

# Mounts what a root needs to run builds and tests: call inside the private namespace.
mount_system() {
  local r=$1
  mount -t proc proc "$r/proc"
  mount --rbind /sys "$r/sys"
  mount --bind /dev "$r/dev"
  mkdir -p "$r/dev/pts" "$r/dev/shm"
  mount --bind /dev/pts "$r/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$r/tmp"
  # What scripts/setup.sh fetched from the npm registry (the pinned Node runtime, the UTS #46
  # table inputs), read-only where the scripts look for it inside the root.
  local from to
  for from in "$node_home" "$idna_inputs"; do
    [ -d "$from" ] || continue
    to=$r/root/.cache/vantoro/$(basename "$from")
    mkdir -p "$to"
    mount --bind "$from" "$to"
    mount -o remount,bind,ro "$to"
  done
  cp /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null || true
}

# Every mount below the root, deepest first.
unmount_all() {
  local r=$1
  awk -v r="$r" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r |
    while read -r m; do umount -l "$m" 2>/dev/null || true; done
}

# Runs "$@" in a private mount namespace in which the function named by $1 is called with the rest.
in_namespace() {
  # Its own process namespace too: when this script ends, however it ends, everything it started
  # in the root ends with it.
  $SUDO unshare --mount --propagation private --pid --fork --kill-child -- \
    bash "$here/scripts/debian13.sh" __namespace "$@"
}

# Removes a root, never across a mount (a mounted checkout must not go with it).
remove_tree() {
  local t=$1
  if awk -v r="$t" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    say "$t still has mounts; left in place"
    return 1
  fi
  $SUDO rm -rf --one-file-system "$t"
}

valid_root() { [ -f "$root/.vantoro-root-key" ] && [ "$(cat "$root/.vantoro-root-key")" = "$(root_key)" ]; }

make_root() {
  mkdir -p "$cache"
  exec 8>"$cache/debian13-root.lock"
  flock -w 3600 8 || { say "another build of the root holds the lock"; return 1; }
  if valid_root; then
    echo "$root"
    return 0
  fi
  command -v debootstrap >/dev/null 2>&1 || { say "debootstrap is missing (scripts/setup.sh installs it)"; return 1; }
  local archive
  archive=$(mirror) || { say "no Debian archive in /etc/apt/sources.list*"; return 1; }
  # Leftovers of builds that were killed.
  for old in "$cache"/.debian13-root.partial.* "$cache"/.debian13-root.old.*; do
    [ -e "$old" ] && remove_tree "$old" || true
  done
  local staging started
  staging=$(mktemp -d "$cache/.debian13-root.partial.XXXXXX")
  # It becomes the root folder "/": every user must reach into it.
  chmod 0755 "$staging"
  started=$(date +%s)
  say "making a Debian 13 root from $archive (minbase, then scripts/setup.sh) in $staging"
  if ! in_namespace debootstrap "$staging" "$archive" >"$staging.log" 2>&1; then
    say "debootstrap failed ($(tail -n 1 "$staging.log"))"
    remove_tree "$staging" || true
    return 1
  fi
  # Services are never started inside the root.
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$staging/usr/sbin/policy-rc.d" >/dev/null
  $SUDO chmod 0755 "$staging/usr/sbin/policy-rc.d"
  $SUDO mkdir -p "$staging/root/vantoro-setup" "$staging/src"
  $SUDO cp -r "$here/scripts" "$staging/root/vantoro-setup/"
  if ! in_namespace setup_root "$staging" >>"$staging.log" 2>&1; then
    say "scripts/setup.sh failed in the root:"
    tail -n 15 "$staging.log" >&2
    remove_tree "$staging" || true
    return 1
  fi
  $SUDO rm -rf "$staging/root/vantoro-setup" "$staging/var/cache/apt/archives/"*.deb
  root_key | $SUDO tee "$staging/.vantoro-root-key" >/dev/null
  # Into place: the old root (if any) is moved aside first, then removed.
  if [ -e "$root" ]; then
    local aside
    aside=$(mktemp -u "$cache/.debian13-root.old.XXXXXX")
    $SUDO mv "$root" "$aside"
    remove_tree "$aside" || true
  fi
  $SUDO mv "$staging" "$root"
  rm -f "$staging.log"
  say "root ready in $(( $(date +%s) - started )) s"
  echo "$root"
}

# In the namespace: debootstrap's minbase of Debian 13 into $1 from the archive $2.
ns_debootstrap() {
  timeout --kill-after=30 "$debootstrap_limit" debootstrap --variant=minbase "$suite" "$1" "$2"
}

# In the namespace: scripts/setup.sh as a user on Debian 13 runs it.
ns_setup_root() {
  local r=$1
  trap "unmount_all '$r'" EXIT
  mount_system "$r"
  timeout --kill-after=30 "$setup_limit" chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    bash /root/vantoro-setup/scripts/setup.sh
}

# In the namespace: the root with this checkout at /src and the reports folder at /tmp/reports.
ns_enter() {
  local r=$1 reports=$2; shift 2
  trap "unmount_all '$r'" EXIT
  mount_system "$r"
  mount --bind "$here" "$r/src"
  local build
  for build in build build-asan build-fuzz; do
    mkdir -p "$here/$build" "$here/${build/build/build-debian13}"
    mount --bind "$here/${build/build/build-debian13}" "$r/src/$build"
  done
  # The machine's trust store, which may hold a CA of its own network, for the tests' downloads (the
  # npm packages some tests install); node reads it where the machine's node does.
  local extra=()
  if [ -f /etc/ssl/certs/ca-certificates.crt ] && [ -f "$r/etc/ssl/certs/ca-certificates.crt" ]; then
    mount --bind /etc/ssl/certs/ca-certificates.crt "$r/etc/ssl/certs/ca-certificates.crt"
    mount -o remount,bind,ro "$r/etc/ssl/certs/ca-certificates.crt"
    [ -z "${NODE_EXTRA_CA_CERTS:-}" ] || extra=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
  fi
  if [ -n "$reports" ]; then
    mkdir -p "$r/tmp/reports"
    mount --bind "$reports" "$r/tmp/reports"
  fi
  timeout --kill-after=30 "$test_limit" chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${extra[@]}" "$@"
}

# Inside the root: the tier itself.
inside() {
  local mode=$1
  cd /src
  if [ "$mode" = all ]; then
    VANTORO_JUNIT_DIR=/tmp/reports bash scripts/test.sh --this-system
    return
  fi
  local jobs status=0
  jobs=$(nproc)
  cmake -S . -B build -DVANTORO_BUILD_SHELL=ON -DVANTORO_UPDATE_HOST=127.0.0.1:9 >/dev/null &&
    cmake --build build -j"$jobs" || { echo "debian13: the build failed"; return 1; }
  rm -rf build/bundle
  cmake --install build --prefix build/bundle >/dev/null || status=1
  cd build
  ctest --output-on-failure --no-tests=ignore -j"$jobs" -L 'unit|integration' \
    --output-junit /tmp/reports/unit-integration.xml || status=1
  # The shell's own window, its locale and its desktop integration (X11 and Wayland).
  local e2e_jobs=$(( jobs > 2 ? 2 : 1 ))
  ctest --output-on-failure --no-tests=ignore -j"$e2e_jobs" -L e2e \
    -R '^e2e_test_(platform_locale|platform_window|desktop_.*|window_.*)$' -E '^e2e_test_window_flood$' \
    --output-junit /tmp/reports/e2e.xml || status=1
  return $status
}

case "${1:-}" in
  root)
    make_root
    ;;
  test)
    [ -n "${2:-}" ] || { echo "usage: $0 test REPORTS [--all]" >&2; exit 2; }
    reports=$(cd "$2" && pwd)
    mode=subset
    [ "${3:-}" = "--all" ] && mode=all
    make_root >/dev/null
    started=$(date +%s)
    exec 8>>"$cache/debian13-root.lock"
    flock -w 3600 -s 8 || { say "the root is being made again elsewhere"; exit 1; }
    rc=0
    in_namespace enter "$root" "$reports" bash /src/scripts/debian13.sh __inside "$mode" || rc=$?
    say "tier ran in $(( $(date +%s) - started )) s (status $rc)"
    exit $rc
    ;;
  run)
    shift
    make_root >/dev/null
    [ $# -gt 0 ] || set -- bash -l
    in_namespace enter "$root" "" "$@"
    ;;
  __namespace)
    shift
    what=$1; shift
    "ns_$what" "$@"
    ;;
  __inside)
    inside "$2"
    ;;
  *)
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
