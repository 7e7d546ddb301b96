#!/usr/bin/env bash
# Installs the shell for the current user, no administrator rights needed.
#
#   install.sh [PATH/TO/Vantoro.app]     install, or upgrade an earlier install
#   install.sh --uninstall [--purge]     remove what an install put there
#
# What goes where (DATA is $XDG_DATA_HOME, default ~/.local/share):
#   DATA/vantoro/Vantoro.app                          the bundle; the self-update replaces it here
#   DATA/applications/com.corvinade.agent.desktop     the launcher entry
#   DATA/icons/hicolor/SIZE/apps/com.corvinade.agent.png   the icon at 32, 128 and 256 pixels
#   DATA/vantoro/installed-files                      the record --uninstall works from
#
# The bundle defaults to the one this script sits in (Vantoro.app/Contents/Resources/install.sh,
# as in an unpacked release package), else to the build's bundle (build/bundle/Vantoro.app).
# The application data (DATA/com.corvinade.agent: node runtime, web storage; the web cache in
# $XDG_CACHE_HOME/com.corvinade.agent; ~/.vantoro: the boot log) is never touched, except by
# --uninstall --purge. An uninstall at a terminal without --purge asks whether to remove them
# too; elsewhere it prints the command that does (the script itself may have gone with the bundle).
#
# While a shell from the installed bundle is running, installing and uninstalling are refused:
# replacing the files under a running shell would leave it half old, half new.
#
# The bundle itself is put in place by the bundle's own Contents/MacOS/vantoro-install, with the
# swap of the self-update: the copy is synced beside the installed bundle and takes its place in
# one step, so the bundle path holds the old bundle or the new one, whole, however the run ends.
set -euo pipefail

readonly identifier="com.corvinade.agent"
readonly product="橙川灵匣"

say() { printf '%s\n' "$*"; }
# The first word of every refusal: an uninstall says so itself.
failure="安装失败"
die() { printf '%s：%s\n' "$failure" "$*" >&2; exit 1; }
usage() { sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; }

# The same rule as the shell's: a relative or empty XDG_DATA_HOME counts as unset.
data_home() {
  case "${XDG_DATA_HOME:-}" in
    /*) printf '%s' "${XDG_DATA_HOME%/}" ;;
    *) [ -n "${HOME:-}" ] || die "无法确定用户主目录（HOME 未设置）"
       printf '%s' "$HOME/.local/share" ;;
  esac
}

# Pids of running processes whose executable is `$1` (links resolved, as /proc shows them).
running_from() {
  local exe=$1 pid link
  for pid in /proc/[0-9]*; do
    link=$(readlink "$pid/exe" 2>/dev/null) || continue
    [ "$link" = "$exe" ] && printf '%s ' "${pid#/proc/}"
  done
  return 0
}

refuse_if_running() {
  local bundle=$1 real pids
  [ -d "$bundle" ] || return 0
  real=$(readlink -f -- "$bundle")
  pids=$(running_from "$real/Contents/MacOS/Vantoro")
  [ -z "$pids" ] || die "${product}正在运行（进程 ${pids% }），请先退出它再$2"
}

# A desktop entry's Exec argument: always double-quoted; inside the quotes ", `, $ and \ are
# escaped with a backslash, then, as in every string value, each backslash is doubled; % is %%.
exec_arg() {
  local s=$1
  s=${s//\\/\\\\}; s=${s//\"/\\\"}; s=${s//\`/\\\`}; s=${s//\$/\\\$}
  s=${s//\\/\\\\}
  s=${s//%/%%}
  printf '"%s"' "$s"
}
# A plain string value (TryExec): only the backslash needs escaping.
string_value() { local s=$1; printf '%s' "${s//\\/\\\\}"; }

# Writes stdin to `$1` through a temporary file beside it, so a reader never sees half a file.
write_file() {
  local dest=$1 mode=$2 tmp
  tmp=$(mktemp "$dest.XXXXXX")
  cat >"$tmp"
  chmod "$mode" "$tmp"
  mv -f -- "$tmp" "$dest"
}

# --- the record of an install -------------------------------------------------------------------
# Lines "file PATH", "bundle PATH", "dir PATH" (a folder the install created, removed again when
# empty) and "cache PATH" (a cache file the install created).
declare -a record_files=() record_dirs=() record_caches=() record_bundles=()

read_record() {
  local record=$1 kind path
  [ -f "$record" ] || return 1
  while IFS=' ' read -r kind path; do
    [ -n "$path" ] || continue
    case "$kind" in
      file) record_files+=("$path") ;;
      dir) record_dirs+=("$path") ;;
      cache) record_caches+=("$path") ;;
      bundle) record_bundles+=("$path") ;;
    esac
  done <"$record"
}

contains() { local needle=$1 item; shift; for item in "$@"; do [ "$item" = "$needle" ] && return 0; done; return 1; }

# Creates `$1` and any missing parents, remembering each folder it made.
make_dirs() {
  local dir=$1 missing=()
  while [ ! -d "$dir" ]; do missing=("$dir" "${missing[@]}"); dir=$(dirname -- "$dir"); done
  for dir in "${missing[@]}"; do
    mkdir -- "$dir"
    contains "$dir" "${record_dirs[@]}" || record_dirs+=("$dir")
  done
}

refresh_caches() {
  local apps=$1 hicolor=$2
  if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$apps" ]; then
    [ -e "$apps/mimeinfo.cache" ] || new_caches+=("$apps/mimeinfo.cache")
    update-desktop-database -q "$apps" 2>/dev/null || true
  fi
  # A newer folder tells running programs' icon themes to look again; the cache written after it
  # is then not older than the folder, so it counts as current.
  touch -c -- "$hicolor"
  if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -d "$hicolor" ]; then
    [ -e "$hicolor/icon-theme.cache" ] || new_caches+=("$hicolor/icon-theme.cache")
    # -t: a user's hicolor folder has no index.theme of its own.
    gtk-update-icon-cache -q -t -f "$hicolor" 2>/dev/null || true
  fi
}

# --- what the shell needs from the system ------------------------------------------------------

# Debian's names, which apt resolves on Debian 12 and 13 alike (13's t64 libraries provide them);
# "a|b" is either.
readonly runtime_packages="libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 libcurl4 libarchive13
  libsodium23 ca-certificates lsof procps tar perl dash fonts-wqy-microhei|fonts-noto-cjk locales"

# Refuses, before anything is written, when a runtime package is missing. Without dpkg (another
# distribution) the names mean nothing, and nothing is checked.
check_runtime_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local have need alt found missing=()
  # Every installed package, and every name an installed one provides.
  have=$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
    awk -F'|' '$1 ~ /^ii/ { print $2; n = split($3, p, ", *"); for (i = 1; i <= n; i++) { sub(/ .*/, "", p[i]); print p[i] } }')
  for need in $runtime_packages; do
    found=0
    for alt in ${need//|/ }; do
      if grep -qxF -- "$alt" <<<"$have"; then found=1; fi
    done
    [ "$found" -eq 1 ] || missing+=("${need%%|*}")
  done
  [ ${#missing[@]} -eq 0 ] ||
    die "缺少运行所需的软件包：${missing[*]}。请先以管理员身份安装：sudo apt-get install ${missing[*]}"
}

# Without the zh_CN.UTF-8 locale some of the toolkit's own texts stay English in a C session.
check_chinese_locale() {
  if locale -a 2>/dev/null | grep -qix 'zh_CN.utf-*8'; then return 0; fi
  say "提示：系统没有 zh_CN.UTF-8 区域设置，对话框和菜单中的部分系统文字会显示为英文。"
  say "  添加方法（需要管理员权限）：sudo sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen && sudo locale-gen"
  say "  （若 /etc/locale.gen 中没有这一行，先运行 echo 'zh_CN.UTF-8 UTF-8' | sudo tee -a /etc/locale.gen）"
}

# --- install ------------------------------------------------------------------------------------

default_bundle() {
  local here contents
  here=$(cd "$(dirname -- "$0")" && pwd)
  contents=$(dirname -- "$here")
  if [ "$(basename -- "$here")" = Resources ] && [ "$(basename -- "$contents")" = Contents ] &&
     [[ "$(dirname -- "$contents")" == *.app ]]; then
    dirname -- "$contents"
  else
    printf '%s' "$(dirname -- "$here")/build/bundle/Vantoro.app"
  fi
}

check_bundle() {
  local src=$1 icon
  [ -d "$src" ] || die "没有找到应用包 $src"
  [ -f "$src/Contents/MacOS/Vantoro" ] && [ -x "$src/Contents/MacOS/Vantoro" ] ||
    die "$src 不是应用包：缺少可执行文件 Contents/MacOS/Vantoro"
  [ -f "$src/Contents/Info.plist" ] || die "$src 不是应用包：缺少 Contents/Info.plist"
  [ -f "$src/Contents/MacOS/vantoro-install" ] && [ -x "$src/Contents/MacOS/vantoro-install" ] ||
    die "$src 不是应用包：缺少安装程序 Contents/MacOS/vantoro-install"
  for icon in 32x32.png 128x128.png 128x128@2x.png; do
    [ -f "$src/Contents/Resources/icons/$icon" ] || die "$src 缺少图标 Contents/Resources/icons/$icon"
  done
}

# Puts a copy of `$1` at `$2` with the bundle's own installer, which says why when it cannot. It
# runs in the background so that a signal reaches the trap at once; the trap passes it on, and the
# installer stops before the swap (the installed bundle untouched, its temporary folder gone) or,
# once the new bundle is in, finishes.
tool_pid=""
place_bundle() {
  local status=0
  "$1/Contents/MacOS/vantoro-install" "$1" "$2" &
  tool_pid=$!
  wait "$tool_pid" || status=$?
  tool_pid=""
  [ "$status" -eq 0 ] || exit 1
}

on_signal() {
  if [ -n "$tool_pid" ]; then
    kill -TERM "$tool_pid" 2>/dev/null || true
    wait "$tool_pid" 2>/dev/null || true
  fi
  exit 130
}

install_app() {
  local src=$1 data apps hicolor base record bundle_dest
  data=$(data_home)
  case "$data$src" in *$'\n'*|*$'\r'*) die "路径中不能有换行符" ;; esac
  check_bundle "$src"
  check_runtime_packages
  src=$(cd -- "$src" && pwd -P)
  base="$data/vantoro"
  bundle_dest="$base/Vantoro.app"
  apps="$data/applications"
  hicolor="$data/icons/hicolor"
  record="$base/installed-files"
  refuse_if_running "$bundle_dest" "安装"

  read_record "$record" || true
  new_caches=()
  trap on_signal INT TERM HUP

  make_dirs "$base"
  if [ -d "$bundle_dest" ] && [ "$(cd -- "$bundle_dest" && pwd -P)" = "$src" ]; then
    say "应用包已在 $bundle_dest，只更新启动器项和图标"
  else
    place_bundle "$src" "$bundle_dest"
  fi

  local files=() size icon dest
  for size in 32 128 256; do
    case $size in 32) icon=32x32.png ;; 128) icon=128x128.png ;; 256) icon=128x128@2x.png ;; esac
    make_dirs "$hicolor/${size}x${size}/apps"
    dest="$hicolor/${size}x${size}/apps/$identifier.png"
    write_file "$dest" 644 <"$bundle_dest/Contents/Resources/icons/$icon"
    files+=("$dest")
  done

  make_dirs "$apps"
  local exe="$bundle_dest/Contents/MacOS/Vantoro"
  local entry="$apps/$identifier.desktop"
  write_file "$entry" 644 <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=$product
GenericName=AI 智能体
Comment=在桌面上使用本地 AI 智能体网关
Keywords=AI;Agent;Gateway;智能体;网关;Vantoro;
Exec=$(exec_arg "$exe")
TryExec=$(string_value "$exe")
Icon=$identifier
Terminal=false
Categories=Utility;ArtificialIntelligence;
StartupNotify=true
StartupWMClass=$identifier
EOF
  files+=("$entry")
  refresh_caches "$apps" "$hicolor"

  local cache line
  for cache in "${new_caches[@]}"; do
    [ -e "$cache" ] && ! contains "$cache" "${record_caches[@]}" && record_caches+=("$cache")
  done
  {
    printf 'bundle %s\n' "$bundle_dest"
    for line in "${files[@]}"; do printf 'file %s\n' "$line"; done
    for line in "${record_caches[@]}"; do printf 'cache %s\n' "$line"; done
    for line in "${record_dirs[@]}"; do printf 'dir %s\n' "$line"; done
  } | write_file "$record" 644

  say "已安装${product}："
  say "  应用包     $bundle_dest"
  say "  启动器项   $entry"
  say "  数据       $data/$identifier"
  say "  启动日志   ${HOME:-~}/.vantoro/logs/boot.log"
  check_chinese_locale
}

# --- uninstall ----------------------------------------------------------------------------------

uninstall_app() {
  local purge=$1 data base record path bundle_dest
  data=$(data_home)
  base="$data/vantoro"
  record="$base/installed-files"
  bundle_dest="$base/Vantoro.app"
  failure="卸载失败"
  refuse_if_running "$bundle_dest" "卸载"

  if ! read_record "$record"; then
    # Without a record: the fixed places an install uses, and no folder or cache beyond them.
    record_bundles=("$bundle_dest")
    record_files=("$data/applications/$identifier.desktop")
    for path in 32 128 256; do record_files+=("$data/icons/hicolor/${path}x${path}/apps/$identifier.png"); done
  fi
  local removed=0
  for path in "${record_bundles[@]}"; do
    # Only a bundle where an install puts it; the record is plain text in the user's folder.
    [ "$path" = "$bundle_dest" ] || continue
    if [ -e "$path" ] || [ -L "$path" ]; then rm -rf -- "$path"; removed=1; fi
    # Beside it: staging folders of a stopped install or update, and the previous bundle an
    # update keeps until the new version has started once.
    find "$base" -mindepth 1 -maxdepth 1 -type d \
      \( -name '.Vantoro.app.install-??????' -o -name '.Vantoro.app.update-??????' -o -name '.Vantoro.app.previous' \) \
      -exec rm -rf -- {} + 2>/dev/null || true
  done
  for path in "${record_files[@]}"; do
    case "$path" in
      "$data/applications/$identifier.desktop"|"$data/icons/hicolor/"*"/apps/$identifier.png") ;;
      *) continue ;;
    esac
    if [ -e "$path" ] || [ -L "$path" ]; then rm -f -- "$path"; removed=1; fi
  done
  rm -f -- "$record"

  # Caches this install created go; the others are brought up to date.
  new_caches=()
  refresh_caches "$data/applications" "$data/icons/hicolor"
  for path in "${record_caches[@]}"; do
    case "$path" in
      "$data/applications/mimeinfo.cache"|"$data/icons/hicolor/icon-theme.cache") rm -f -- "$path" ;;
    esac
  done
  for path in "${new_caches[@]}"; do rm -f -- "$path"; done
  # Folders the install created, deepest first, only when empty.
  local i
  for ((i = ${#record_dirs[@]} - 1; i >= 0; i--)); do
    rmdir -- "${record_dirs[i]}" 2>/dev/null || true
  done
  rmdir -- "$base" 2>/dev/null || true

  if [ "$removed" -eq 1 ]; then say "已卸载${product}"; else say "${product}没有安装，没有可删除的文件"; fi
  # What the shell itself wrote: application data, web cache, boot log.
  local cache_home="" logs=""
  [ -z "${HOME:-}" ] || { cache_home=$HOME/.cache; logs=$HOME/.vantoro; }
  case "${XDG_CACHE_HOME:-}" in /*) cache_home=${XDG_CACHE_HOME%/} ;; esac
  local kept=()
  for path in "$data/$identifier" "${cache_home:+$cache_home/$identifier}" "$logs"; do
    [ -n "$path" ] || continue
    if [ -e "$path" ] || [ -L "$path" ]; then kept+=("$path"); fi
  done
  if [ ${#kept[@]} -eq 0 ]; then
    [ "$purge" -eq 0 ] || say "没有应用数据、缓存或启动日志需要删除"
    return 0
  fi
  # At a terminal the choice is offered here and now: a script inside the bundle just removed
  # cannot be run again for it.
  if [ "$purge" -eq 0 ] && [ -t 0 ] && [ -t 1 ]; then
    say "应用数据仍在 $data/$identifier（node 运行时、设置），启动日志在 ${logs:-~/.vantoro}/logs。"
    local answer=""
    printf '%s' "要一并删除应用数据、缓存和启动日志吗？输入 y 删除，直接回车保留："
    read -r answer || answer=""
    case "$answer" in y|Y|yes|YES|是) purge=1 ;; esac
  fi
  if [ "$purge" -eq 1 ]; then
    rm -rf -- "${kept[@]}"
    say "已删除应用数据 $data/$identifier、缓存 ${cache_home:-~/.cache}/$identifier 和启动日志 ${logs:-~/.vantoro}"
    return 0
  fi
  say "应用数据仍在 $data/$identifier（node 运行时、设置），启动日志在 ${logs:-~/.vantoro}/logs；"
  say "要一并删除，请运行："
  local line="rm -rf --" item
  for item in "${kept[@]}"; do line+=" $(printf '%q' "$item")"; done
  say "  $line"
}

main() {
  local mode=install purge=0 bundle=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --uninstall) mode=uninstall ;;
      --purge) purge=1 ;;
      -h|--help) usage; exit 0 ;;
      -*) printf '未知选项 %s（见 --help）\n' "$1" >&2; exit 2 ;;
      *) [ -z "$bundle" ] || { printf '只能给一个应用包（见 --help）\n' >&2; exit 2; }
         bundle=$1 ;;
    esac
    shift
  done
  if [ "$mode" = uninstall ]; then
    [ -z "$bundle" ] || { printf '卸载时不需要应用包路径（见 --help）\n' >&2; exit 2; }
    uninstall_app "$purge"
  else
    [ "$purge" -eq 0 ] || { printf '%s\n' '--purge 只能和 --uninstall 一起用' >&2; exit 2; }
    install_app "${bundle:-$(default_bundle)}"
  fi
}

# The whole script is read before anything runs: an uninstall may delete the file being run.
main "$@"
exit
