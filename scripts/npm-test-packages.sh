#!/usr/bin/env bash
# Installs the npm packages the end-to-end tests run their own gateways and application on, pinned
# by tests/e2e/npm_gateways/package-lock.json, into a folder of the build tree:
#
#   scripts/npm-test-packages.sh DEST      e.g. build/npm-gateways
#
# DEST gets package.json, package-lock.json, node_modules/ and the file "lock-digest" (the SHA-256
# of the lockfile), written last. A DEST whose lock-digest is the lockfile's is kept as it is. An
# install runs in a temporary folder beside DEST (`npm ci --ignore-scripts`, under the pinned Node
# when it is cached) and is renamed into place whole, so a killed install leaves nothing that passes
# the check. Exits 1 with one line saying why when the registry cannot be reached.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
source_dir=$here/tests/e2e/npm_gateways
dest=${1:?usage: npm-test-packages.sh DEST}
say() { echo "npm-test-packages: $*" >&2; }

digest=$(sha256sum "$source_dir/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$dest/lock-digest" 2>/dev/null)" = "$digest" ] && [ -d "$dest/node_modules" ]; then
  say "installed in $dest ($digest)"
  exit 0
fi
command -v npm >/dev/null 2>&1 || { say "npm is missing (scripts/setup.sh installs it)"; exit 1; }
# npm itself on the pinned Node, as the gateways run, when the cache has it.
if node_home=$(bash "$here/scripts/node-cache.sh" home 2>/dev/null); then
  export PATH="$node_home/bin:$PATH"
fi

parent=$(dirname "$dest")
mkdir -p "$parent"
# Leftovers of installs that were killed (an hour old: a parallel one may still be running).
find "$parent" -maxdepth 1 -name ".$(basename "$dest").partial.*" -mmin +60 -exec rm -rf {} + 2>/dev/null || true
staging=$(mktemp -d "$parent/.$(basename "$dest").partial.XXXXXX")
trap 'rm -rf -- "$staging"' EXIT
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$staging/"
say "installing the pinned packages of tests/e2e/npm_gateways into $dest"
if ! (cd "$staging" && timeout 600 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error \
    --fetch-retries=1 --fetch-timeout=120000 >npm.out 2>npm.err); then
  reason=$({ grep -m 1 -E 'E[0-9]{3}|ETARGET|ENOTFOUND|ETIMEDOUT|EINTEGRITY|FetchError' "$staging/npm.err" ||
             head -n 1 "$staging/npm.err"; } | sed 's/^npm error //')
  say "npm ci failed: $reason"
  exit 1
fi
rm -f "$staging/npm.out" "$staging/npm.err"
printf '%s' "$digest" > "$staging/lock-digest"
# The old install goes only once the new one is complete.
old=""
if [ -e "$dest" ]; then
  old=$(mktemp -d "$parent/.$(basename "$dest").partial.XXXXXX")
  mv -T "$dest" "$old/gone"
fi
mv -T "$staging" "$dest"
[ -z "$old" ] || rm -rf "$old"
say "installed in $dest ($digest)"
