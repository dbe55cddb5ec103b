#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Brevilo needs.
# Non-interactive and idempotent: nothing is fetched when all are present.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang
  qt6-base-dev libgl-dev libssl-dev zlib1g-dev libpng-dev libjpeg-dev libicu-dev libxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the full-text search index
  libsqlite3-dev
  # OAuth2 token endpoint (HTTPS), its JSON, and the desktop keyring (Secret Service)
  libcurl4-openssl-dev nlohmann-json3-dev libsecret-1-dev
  # running the desktop program headless and looking at it
  xvfb xauth fonts-noto-cjk
  # test peers and reference tools
  python3 dovecot-pop3d dovecot-imapd dovecot-submissiond openssl zip unzip
  # a Secret Service for the keyring tests
  gnome-keyring
  # a private session bus for the desktop notification test
  dbus-daemon
  libpython3.11-testsuite
  # zone rules used by the date tests
  tzdata
  # Qt's own Japanese texts, and building and checking the Debian package
  qt6-translations-l10n dpkg-dev file desktop-file-utils appstream groff-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
