#!/usr/bin/env bash
# The Windows program's window tests under Wine, Xvfb and openbox, against the stand-in WebView2 runtime:
# the window itself, then its folder chooser and "Show in folder".
# Usage: tests/window/run_windows.sh [BUILD_WINDOWS]   (screenshots and logs land in BUILD_WINDOWS/window-artifacts)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=0
python3 "$here/windows_window_test.py" --build "${1:-build-windows}" || status=1
python3 "$here/windows_pickers_test.py" --build "${1:-build-windows}" || status=1
exit $status
