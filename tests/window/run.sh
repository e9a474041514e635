#!/usr/bin/env bash
# The window tests: the windowed program under Xvfb and openbox, then a run without a display; then a
# second windowed launch beside a running copy, with and without a session bus; then a notification;
# then the folder chooser and the file manager.
# Usage: tests/window/run.sh [BUILD_DIR]   (screenshots and logs land in BUILD_DIR/window-artifacts)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
status=0
# The window registers on the session bus; under a bus of the run's own, the toolkit never starts one on
# the side that would outlive the test.
dbus-run-session -- python3 "$here/window_test.py" --build "$build" || status=1
python3 "$here/instance_test.py" --build "$build" || status=1
# A track ready while the window is in the background: the desktop's notification service, a recorder
# on a private bus of the test's own, is asked to show it.
python3 "$here/notification_test.py" --build "$build" || status=1
# The system's folder chooser filling the Save folder field, and the file manager on a private bus asked
# to show a saved track.
python3 "$here/pickers_test.py" --build "$build" || status=1
# The page read through the desktop's accessibility bus, as a screen reader reads it (Debian's python3
# for its GObject bindings).
dbus-run-session -- /usr/bin/python3 "$here/accessibility_test.py" --build "$build" || status=1
exit $status
