#!/usr/bin/env bash
# Installs what is needed, builds, and starts Brevilo on the bundled demo mail folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if [ -x build/src/app/brevilo ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec build/src/app/brevilo examples/demo-mail
fi
# No display: show the message list of the demo folder instead.
exec build/src/cli/brevilo-cli list examples/demo-mail
