#!/usr/bin/env bash
# Builds a release of the shell and everything an update server publishes for it.
#
#   scripts/release.sh --key SECRET_KEY_FILE --url-base URL [options]
#
# Steps:
#   1. configures and builds the shell with the given deployment settings and installs the bundle
#      (skipped with --bundle, which packs an existing Vantoro.app instead);
#   2. packs the bundle as the update package: a gzip tar whose one top-level folder is Vantoro.app,
#      reproducible: names sorted, every time stamp SOURCE_DATE_EPOCH (default: the time of the
#      source checkout's last commit), owner and group 0, no write bit for group and others, and
#      gzip without a name or time, so the same bundle gives the same bytes on every run;
#   3. signs the package with `minisign -S` and the secret key file given (a password-protected
#      key asks for its password twice: once for the check below); the trusted comment holds TAB-separated fields with
#      "version:X.Y.Z", which the shell requires;
#   4. writes latest.json: version, notes, pub_date and the platforms "linux-x86_64-app" and
#      "linux-x86_64", each with the package URL and the Base64 of the .minisig file;
#   5. writes README.txt beside the package: the same package is the first download, and the
#      README gives the two commands that install it for a user (unpack, then the installer the
#      bundle carries), and, when the public key is known (--pubkey, or a build with the default
#      key), the command that checks the package's signature first.
#
# Options:
#   --key FILE        minisign secret key (required)
#   --url-base URL    where the package will be served, without the file name (required), e.g.
#                     https://update.example.com/download/linux/x86_64
#   --host HOST       update host compiled into the build (VANTORO_UPDATE_HOST); required for a build
#   --pubkey KEY      public key compiled into the build: the 152 Base64 characters of the public
#                     key file (VANTORO_UPDATE_PUBKEY); required for a build
#   --default-deployment
#                     build with the built-in update host and src/config/update_pubkey.txt instead
#                     (only for trying the tool: no one holds that key's secret, so users of such a
#                     release never receive another update)
#   --ca FILE         extra CA certificate the updater trusts (VANTORO_UPDATE_CA_FILE)
#   --notes TEXT      release notes for the update dialog
#   --out DIR         output folder (default build-release/out)
#   --build-dir DIR   build folder (default build-release)
#   --bundle PATH     pack this Vantoro.app instead of building one
#   --version X.Y.Z   the version being released (default: the project's version in
#                     CMakeLists.txt); the build is configured with it (VANTORO_APP_VERSION);
#                     with --bundle it must be the bundle's own (its Info.plist), the default
#
# Before anything is built or written the tool refuses (exit status 2, the reason on standard
# error) what would strand the users of the release: a build without --host and --pubkey (or
# --default-deployment), a version that is not MAJOR.MINOR.PATCH[-pre][+build] or, with --bundle,
# not the bundle's own, a --url-base that is not https, and a secret key whose public key is not
# the one compiled into the bundle (checked by signing a scratch file and verifying it).
#
# With SOURCE_DATE_EPOCH set, the signature's time stamp and pub_date are that time too, so the
# whole output is the same on every run.
#
# The server then serves latest.json at https://HOST/download/linux/x86_64/latest.json and the
# package at the URL written into it.
set -euo pipefail
start=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

key="" url_base="" host="" pubkey="" ca="" notes="" out="" build_dir="$root/build-release" bundle="" version=""
defaults=0
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift ;;
    --url-base) url_base=${2%/}; shift ;;
    --host) host=$2; shift ;;
    --pubkey) pubkey=$2; shift ;;
    --ca) ca=$2; shift ;;
    --notes) notes=$2; shift ;;
    --out) out=$2; shift ;;
    --build-dir) build_dir=$2; shift ;;
    --bundle) bundle=$2; shift ;;
    --version) version=$2; shift ;;
    --default-deployment) defaults=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "release: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$key" ] || { echo "release: --key is required" >&2; exit 2; }
[ -n "$url_base" ] || { echo "release: --url-base is required" >&2; exit 2; }
# Paths given relative to where the script was started.
abs() { case "$1" in /*|"") printf '%s' "$1" ;; *) printf '%s' "$start/$1" ;; esac; }
key=$(abs "$key"); ca=$(abs "$ca"); bundle=$(abs "$bundle"); out=$(abs "$out"); build_dir=$(abs "$build_dir")
out=${out:-$build_dir/out}
[ -f "$key" ] || { echo "release: no key file at $key" >&2; exit 2; }

# What would strand the release's users is refused here, before anything is built or written.
refuse() { echo "release: $*" >&2; exit 2; }
case "$url_base" in
  https://?*) ;;
  *) refuse "--url-base must be an https URL (the shell refuses packages over plain http): $url_base" ;;
esac
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
# The public key line (RW...) inside the 152 Base64 characters of a public key file.
key_line() { base64 -d 2>/dev/null | sed -n 's/^\(RW[A-Za-z0-9+/=]*\)$/\1/p' | head -n1; }
if [ -z "$bundle" ]; then
  if [ "$defaults" -eq 0 ] && { [ -z "$host" ] || [ -z "$pubkey" ]; }; then
    refuse "--host and --pubkey are required: the built-in update host and default key would leave users" \
           "with a shell no one can ever update (no one holds that key's secret); pass --default-deployment" \
           "if that is really meant"
  fi
  # The default version is the project's; the build is configured with the version released.
  project_version=$(sed -n 's/^project(Vantoro VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
  [ -n "$project_version" ] || { echo "release: cannot read the version from CMakeLists.txt" >&2; exit 1; }
  version=${version:-$project_version}
  if [ -n "$pubkey" ]; then
    compiled_key=$pubkey
  else
    compiled_key=$(tr -d ' \n' <"$root/src/config/update_pubkey.txt")
  fi
else
  [ -z "$host" ] || refuse "--host is a build setting; a prebuilt bundle (--bundle) has its own"
  [ -x "$bundle/Contents/MacOS/Vantoro" ] || { echo "release: $bundle has no Contents/MacOS/Vantoro" >&2; exit 1; }
  # The bundle's own version: the relaunched shell compares the manifest's against it.
  bundle_version=$(sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' \
    "$bundle/Contents/Info.plist" 2>/dev/null | head -n1)
  [ -n "$bundle_version" ] || refuse "cannot read the version of $bundle (CFBundleShortVersionString in Contents/Info.plist)"
  version=${version:-$bundle_version}
  [ "$version" = "$bundle_version" ] ||
    refuse "--version $version is not the bundle's own version $bundle_version: the updated shell would be" \
           "offered the same update at every start"
  # The key compiled into the program: the Base64 of a public key file begins with that of
  # "untrusted comment: ".
  compiled_key=$(grep -aoE 'dW50cnVzdGVkIGNvbW1lbnQ6[A-Za-z0-9+/]{100,200}={0,2}' "$bundle/Contents/MacOS/Vantoro" | head -n1) || true
  [ -n "$compiled_key" ] || refuse "cannot find the update public key compiled into $bundle/Contents/MacOS/Vantoro"
  [ -z "$pubkey" ] || [ "$pubkey" = "$compiled_key" ] ||
    refuse "--pubkey is not the public key compiled into $bundle"
fi
[[ $version =~ $semver ]] ||
  refuse "--version $version is not a semantic version (MAJOR.MINOR.PATCH, e.g. 2.1.0): every shell would reject the manifest"
compiled_line=$(printf '%s' "$compiled_key" | key_line) || true
[ -n "$compiled_line" ] || refuse "the public key is not the Base64 of a minisign public key file: $compiled_key"
# The secret key must be the compiled public key's: sign a scratch file and verify it with that key.
probe=$(mktemp -d)
printf 'vantoro release key check\n' >"$probe/probe"
# (A password-protected key asks for its password here, and again for the package.)
if ! minisign -S -s "$key" -m "$probe/probe" -x "$probe/probe.minisig" >/dev/null; then
  rm -rf "$probe"; refuse "cannot sign with $key"
fi
if ! minisign -V -q -P "$compiled_line" -m "$probe/probe" -x "$probe/probe.minisig" >/dev/null 2>&1; then
  rm -rf "$probe"
  refuse "the secret key $key does not belong to the public key compiled into the bundle ($compiled_line):" \
         "users could not verify this release"
fi
rm -rf "$probe"

built=0
if [ -z "$bundle" ]; then
  built=1
  args=(-DVANTORO_BUILD_SHELL=ON -DCMAKE_BUILD_TYPE=Release "-DVANTORO_APP_VERSION=$version")
  [ -n "$host" ] && args+=("-DVANTORO_UPDATE_HOST=$host")
  [ -n "$pubkey" ] && args+=("-DVANTORO_UPDATE_PUBKEY=$pubkey")
  [ -n "$ca" ] && args+=("-DVANTORO_UPDATE_CA_FILE=$ca")
  cmake -S "$root" -B "$build_dir" "${args[@]}" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)"
  rm -rf "$build_dir/release-bundle"
  cmake --install "$build_dir" --prefix "$build_dir/release-bundle" >/dev/null
  bundle="$build_dir/release-bundle/Vantoro.app"
fi
[ -x "$bundle/Contents/MacOS/Vantoro" ] || { echo "release: $bundle has no Contents/MacOS/Vantoro" >&2; exit 1; }
mkdir -p "$out"
package_name="Vantoro-$version.app.tar.gz"
package="$out/$package_name"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
# The package's one top-level folder must be named Vantoro.app, whatever the bundle is called here.
cp -a "$bundle" "$staging/Vantoro.app"
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || { echo "release: SOURCE_DATE_EPOCH must be seconds since 1970" >&2; exit 2; }
  epoch=$SOURCE_DATE_EPOCH signed_at=$SOURCE_DATE_EPOCH
else
  epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || epoch=""
  [[ $epoch =~ ^[0-9]+$ ]] || epoch=946684800  # not a checkout: 2000-01-01
  signed_at=$(date +%s)
fi
tar -C "$staging" --create --format=gnu --sort=name --mtime="@$epoch" \
  --owner=0 --group=0 --numeric-owner --mode='go-w,a+rX' Vantoro.app | gzip -n -9 > "$package.partial"
mv "$package.partial" "$package"

printf -v comment 'timestamp:%s\tfile:%s\tversion:%s' "$signed_at" "$package_name" "$version"
rm -f "$package.minisig"
minisign -S -s "$key" -m "$package" -x "$package.minisig" -t "$comment" >/dev/null

VERSION="$version" NOTES="$notes" URL="$url_base/$package_name" SIG_FILE="$package.minisig" \
PUB_DATE="$(date -u -d "@$signed_at" +%Y-%m-%dT%H:%M:%SZ)" python3 - "$out/latest.json" <<'PY'
import base64, json, os, sys
signature = base64.b64encode(open(os.environ["SIG_FILE"], "rb").read()).decode("ascii")
entry = {"url": os.environ["URL"], "signature": signature}
manifest = {
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": os.environ["PUB_DATE"],
    "platforms": {"linux-x86_64-app": entry, "linux-x86_64": entry},
}
with open(sys.argv[1] + ".partial", "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
    f.write("\n")
os.replace(sys.argv[1] + ".partial", sys.argv[1])
PY

# The public key line a user checks the download with: from the key the build was given, or the
# default key file when the build used it. A prebuilt bundle's key is not known here.
key_line() { base64 -d 2>/dev/null | sed -n 's/^\(RW[A-Za-z0-9+/=]*\)$/\1/p' | head -n1; }
pubkey_line=$compiled_line
if [ -n "$pubkey" ]; then
  pubkey_line=$(printf '%s' "$pubkey" | key_line) || true
elif [ "$built" -eq 1 ]; then
  pubkey_line=$(key_line <"$root/src/config/update_pubkey.txt") || true
fi
# The installer's own list of runtime packages (the first of each "a|b").
runtime_packages=$(sed -n '/^readonly runtime_packages="/,/"$/p' "$root/scripts/install.sh" |
  sed 's/^readonly runtime_packages="//; s/"$//' | tr -s ' \n' '  ' | sed 's/|[^ ]*//g; s/^ *//; s/ *$//')
{
  printf '橙川灵匣 %s（Linux x86_64）\n\n' "$version"
  if [ -n "$pubkey_line" ]; then
    printf '先核对下载包的签名（需要 minisign）：\n\n'
    printf '    minisign -Vm %s -P %s\n\n' "$package_name" "$pubkey_line"
  fi
  printf '适用于 Debian 12 或 13（以及同样软件包名的发行版）。运行所需的软件包：\n\n'
  printf '    sudo apt-get install %s\n\n' "$runtime_packages"
  printf '为当前用户安装（不需要管理员权限），在下载包所在的文件夹里运行：\n\n'
  printf '    tar -xzf %s\n' "$package_name"
  printf '    ./Vantoro.app/Contents/Resources/install.sh\n\n'
  printf '之后从桌面的应用程序菜单启动“橙川灵匣”。应用装在 ~/.local/share/vantoro/Vantoro.app\n'
  printf '（设置了 XDG_DATA_HOME 时在 $XDG_DATA_HOME/vantoro），以后的版本由应用自己更新；\n'
  printf '解压出的 Vantoro.app 可以删除。\n'
  printf '卸载：~/.local/share/vantoro/Vantoro.app/Contents/Resources/install.sh --uninstall\n'
} > "$out/README.txt.partial"
mv "$out/README.txt.partial" "$out/README.txt"

echo "release: $version"
echo "  package   $package"
echo "  signature $package.minisig"
echo "  manifest  $out/latest.json"
echo "  readme    $out/README.txt"
