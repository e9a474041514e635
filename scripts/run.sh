#!/usr/bin/env bash
# Starts the reference service (unless something already listens on its port) and the program: windowed
# when a display is there, else without a window, printing the address to open in a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
# The reference service goes where the program was built to look for it (a loopback address's port, as
# the build folder records it).
PORT=$(cat "$BUILD/service-port" 2>/dev/null || echo 8787)
service_pid=""
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if ! (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
  "$BUILD/veltrino-service" --port "$PORT" --data "$BUILD/service-data" &
  service_pid=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.1
  done
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD/veltrino"
else
  echo "No display found: serving without a window. Open the address below in a browser (Ctrl+C ends)."
  "$BUILD/veltrino" -no-gui
fi
