#!/usr/bin/env bash
# The window test: the windowed program under Xvfb and openbox, then a run without a display.
# Usage: tests/window/run.sh [BUILD_DIR]   (screenshot and logs land in BUILD_DIR/window-artifacts)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/window_test.py" --build "${1:-build}"
