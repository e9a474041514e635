#!/usr/bin/env bash
# The Windows program's window test under Wine, Xvfb and openbox, against the stand-in WebView2 runtime.
# Usage: tests/window/run_windows.sh [BUILD_WINDOWS]   (screenshots and logs land in BUILD_WINDOWS/window-artifacts)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/windows_window_test.py" --build "${1:-build-windows}"
