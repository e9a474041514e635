#!/usr/bin/env bash
# Runs every suite against the build in $1: C++ unit and bridge suites, the command-line tests, the
# window test under Xvfb and the browser tests. Stops at the first failing suite.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export VT_BUILD_DIR=$PWD/$BUILD

echo "== C++ unit and bridge suites"
ctest --test-dir "$BUILD" --output-on-failure -j 2

echo "== the Makefile and the benchmark's helpers"
node --test scripts/front_door.test.mjs bench/lib/procs.test.mjs

for suite in tests/cli/run.sh tests/window/run.sh; do
  if [ -x "$suite" ]; then
    echo "== $suite"
    "$suite" "$BUILD"
  fi
done

# The Windows build under Wine: the program's command line, and its window against the stand-in
# WebView2 runtime.
windows_build=${WINDOWS_BUILD:-build-windows}
echo "== make windows"
make --no-print-directory windows WINDOWS_BUILD="$windows_build"
echo "== C++ unit and bridge suites under Wine"
ctest --test-dir "$windows_build" --output-on-failure -j 2
echo "== tests/windows (veltrino.exe under Wine: command line, self-test, journey)"
node --test --test-concurrency=1 tests/windows/
echo "== tests/window/run_windows.sh"
tests/window/run_windows.sh "$windows_build"

if [ -d tests/e2e ] && ls tests/e2e/*.test.mjs >/dev/null 2>&1; then
  echo "== browser tests"
  node --test --test-concurrency=1 tests/e2e/
  # Against veltrino.exe under Wine: the suites that save, list, delete and tag files and choose folders,
  # and the player, whose audio streams through the program's WinHTTP client.
  echo "== browser tests against veltrino.exe under Wine"
  VT_PROGRAM=windows VT_WINDOWS_BUILD_DIR="$windows_build" node --test --test-concurrency=1 \
    tests/e2e/{saving,library,offline,tags,settings,create,player}.test.mjs
fi

# Sanitizer builds, a short run of every fuzzer, then the fault, load and security tests with their
# summary (the counters of the fuzz run and of those tests share one ledger).
export VT_RELIABILITY_STATS=$PWD/$BUILD/reliability-stats.jsonl
: >"$VT_RELIABILITY_STATS"
./scripts/sanitizers.sh
./scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
echo "== tests/reliability/run.sh"
tests/reliability/run.sh "$BUILD"
