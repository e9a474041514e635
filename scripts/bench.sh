#!/usr/bin/env bash
# Runs the benchmarks against the programs in the given build folder: builds the load client, then hands
# over to bench/run.mjs, which starts and stops everything it uses and talks only to 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)

for tool in node wrk curl /usr/sbin/nginx g++ Xvfb openbox dbus-daemon tesseract convert chromium; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make deps installs it)" >&2; exit 1; }
done

mkdir -p "$BUILD/bench"
if [ ! -x "$BUILD/bench/vtload" ] || [ bench/vtload.cpp -nt "$BUILD/bench/vtload" ]; then
  g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -o "$BUILD/bench/vtload" bench/vtload.cpp
fi
if [ ! -x "$BUILD/bench/vtwindow" ] || [ bench/vtwindow.cpp -nt "$BUILD/bench/vtwindow" ]; then
  g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -o "$BUILD/bench/vtwindow" bench/vtwindow.cpp -lX11
fi
shift || true
exec node bench/run.mjs "$BUILD" "$@"
