#!/usr/bin/env bash
# Repacks the cached Node 24.15.0 (scripts/node-cache.sh fetch) in the official archive's layout,
# for tests and for private mirrors:
#
#   scripts/repack-node.sh [--out DIR]
#
# Writes DIR/node-v24.15.0-linux-x64.tar.gz (default DIR: the current folder), with
# "node-v24.15.0-linux-x64/" as its single top-level folder, and prints "DIGEST  PATH" with the
# archive's SHA-256. The output is deterministic (names sorted, fixed time stamps, owner 0, gzip
# without a name or time), so the same cache and the same tar and gzip give the same digest: a
# build's VANTORO_NODE_SHA256 stays valid across repacks. A mirror serves the file under
# /dist/v24.15.0/ and a build points VANTORO_NODE_ORIGIN at it.
set -euo pipefail

version=24.15.0
name=node-v$version-linux-x64
out=.
while [ $# -gt 0 ]; do
  case "$1" in
    --out) shift; out=${1:?--out needs a folder} ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "repack-node: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

here=$(cd "$(dirname "$0")" && pwd)
if ! home=$(bash "$here/node-cache.sh" home); then
  echo "repack-node: Node $version is not cached; run scripts/setup.sh (or scripts/node-cache.sh fetch)" >&2
  exit 1
fi

mkdir -p "$out"
archive=$(cd "$out" && pwd)/$name.tar.gz
partial=$(mktemp "$archive.partial.XXXXXX")
trap 'rm -f "$partial"' EXIT

# The cache's folder name becomes the archive's; its "version" file is the installer's, not the
# archive's. The archive has no links, so --transform touches names only.
parent=$(dirname "$home")
base=$(basename "$home")
tar -C "$parent" --create --format=gnu --sort=name --mtime=@946684800 \
  --owner=0 --group=0 --numeric-owner --mode='u+rw,go-w,a+rX' \
  --exclude="$base/version" \
  --transform="s,^$base\\(/\\|\$\\),$name\\1," \
  "$base" | gzip -n -6 > "$partial"
chmod 0644 "$partial"
mv -f "$partial" "$archive"
trap - EXIT
digest=$(sha256sum "$archive" | cut -d ' ' -f 1)
echo "$digest  $archive"
