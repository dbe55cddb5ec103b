#!/usr/bin/env bash
# Packages the programs of this build tree as they are built ("cpack -G DEB"
# installs, it does not compile) and checks what an install of the package
# gets: control fields with library dependencies, the file list, the desktop
# entry and the AppStream data under their validators, the manual pages, and
# both programs answering --version from the unpacked tree.
#   deb_package_test.sh BUILD_DIR VERSION APP_ID SOURCE_DIR
set -euo pipefail
build=$1 version=$2 appid=$3 source=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: no single .deb in ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb"), $(du -h "$deb" | cut -f1)"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == brevilo ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), want $version"
[[ $(field Section) == mail ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Description) == *".eml"* ]] || fail "Description: $(field Description)"
# Dependencies found by dpkg-shlibdeps in the binaries, plus the named ones.
depends=$(field Depends)
for package in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libssl3 zlib1g qt6-qpa-plugins; do
  [[ $depends == *"$package"* ]] || fail "Depends lacks $package: $depends"
done
[[ $(field Recommends) == *qt6-translations-l10n* ]] || fail "Recommends: $(field Recommends)"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }' | sort >"$work/files"
cat "$work/files"
expected=(
  /usr/bin/brevilo
  /usr/bin/brevilo-cli
  "/usr/share/applications/$appid.desktop"
  "/usr/share/metainfo/$appid.metainfo.xml"
  "/usr/share/icons/hicolor/scalable/apps/$appid.svg"
  "/usr/share/icons/hicolor/16x16/apps/$appid.png"
  "/usr/share/icons/hicolor/48x48/apps/$appid.png"
  "/usr/share/icons/hicolor/256x256/apps/$appid.png"
  /usr/share/man/man1/brevilo.1.gz
  /usr/share/man/man1/brevilo-cli.1.gz
  /usr/share/bash-completion/completions/brevilo-cli
  /usr/share/doc/brevilo/copyright
  /usr/share/doc/brevilo/changelog.gz
)
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/files" || fail "missing $file"
done
# Nothing but the programs and their data: no libraries, headers or test programs.
grep -vE '^/usr/(bin/brevilo(-cli)?|share/.+)$' "$work/files" && fail "unexpected files above"

dpkg-deb -x "$deb" "$work/root"
root=$work/root
desktop-file-validate "$root/usr/share/applications/$appid.desktop" || fail "desktop-file-validate"
grep -qxF "Exec=brevilo %u" "$root/usr/share/applications/$appid.desktop" || fail "Exec line"
appstreamcli validate --no-net "$root/usr/share/metainfo/$appid.metainfo.xml" || fail "appstreamcli validate"
# The metainfo with the desktop entry it launches, as a software centre reads them.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/$appid.metainfo.xml" || fail "metainfo release"
# The screenshots it names are the ones kept in the source tree for publishing.
images=$(sed -n 's|.*<image>.*/\([^/<]*\)</image>.*|\1|p' "$root/usr/share/metainfo/$appid.metainfo.xml")
[[ -n $images ]] || fail "the metainfo names no screenshot"
for image in $images; do
  [[ -f $source/data/screenshots/$image ]] || fail "no data/screenshots/$image for the metainfo"
done

# Manual pages: gzip data that groff formats without a warning.
for page in brevilo brevilo-cli; do
  gz=$root/usr/share/man/man1/$page.1.gz
  warnings=$(gzip -dc "$gz" | preconv | groff -man -Tutf8 -ww -z 2>&1) || fail "groff on $page.1"
  [[ -z $warnings ]] || fail "$page.1: $warnings"
  gzip -dc "$gz" | grep -qF "Brevilo $version" || fail "$page.1 does not name version $version"
done

# The desktop program's page names every option of its --help.
page=$(gzip -dc "$root/usr/share/man/man1/brevilo.1.gz" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')
for option in $(QT_QPA_PLATFORM=offscreen "$root/usr/bin/brevilo" --help | grep -oE -- '--[a-z0-9-]+' | sort -u); do
  grep -q -- "$option\b" <<<"$page" || fail "brevilo.1 does not describe $option"
done

# The licence: a machine-readable copyright file naming it, the changelog of this version.
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/brevilo/copyright" || fail "copyright is not machine-readable"
grep -qx 'License: GPL-3+' "$root/usr/share/doc/brevilo/copyright" || fail "copyright does not name GPL-3+"
gzip -dc "$root/usr/share/doc/brevilo/changelog.gz" | head -1 | grep -qF "brevilo ($version)" || fail "changelog.gz"
grep -qF '<project_license>GPL-3.0-or-later</project_license>' "$root/usr/share/metainfo/$appid.metainfo.xml" ||
  fail "metainfo licence"
# lintian, where installed, finds no error in the package.
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian reports errors"
fi

out=$("$root/usr/bin/brevilo-cli" --version) || fail "brevilo-cli --version exited with $?"
[[ $out == "brevilo-cli $version" ]] || fail "brevilo-cli --version: \"$out\""
# Both answer without a display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/brevilo" --version) ||
  fail "brevilo --version exited with $?"
[[ $out == "Brevilo $version" ]] || fail "brevilo --version: \"$out\""
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/brevilo" --help | grep -qF -- --data-dir ||
  fail "brevilo --help without a display"
exit $status
