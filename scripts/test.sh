#!/usr/bin/env bash
# Runs the suites against the build in BUILD, stage by stage, stops at the first that fails, and ends
# with a table of each stage's time. Each stage is defined here once; `make test` runs them all in the
# order below, and each fast target (`make test-unit`, `test-windows`, ...) builds what its stages need
# and runs them by name.
# Usage: scripts/test.sh BUILD [STAGE|GROUP...]   (no stage: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage_times.sh
BUILD=${1:-build}
shift || true
export VT_BUILD_DIR=$PWD/$BUILD
windows_build=${WINDOWS_BUILD:-build-windows}

# Every GoogleTest case the last ctest run in folder $1 skipped, with the reason it gave: ctest counts a
# suite with a skipped case as passed and shows nothing of it.
print_skipped_cases() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Testing: / { suite = $3 }
    /: Skipped$/ { why = ""; inSkip = 1; next }
    inSkip && /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
      print "skipped: " suite " " $4 (why == "" ? "" : ": " why); inSkip = 0; next
    }
    inSkip { why = why (why == "" ? "" : " ") $0 }' "$log"
}

stage_unit() {
  echo "== C++ unit and bridge suites"
  ctest --test-dir "$BUILD" --output-on-failure -j 2
  print_skipped_cases "$BUILD"
}

stage_scripts() {
  echo "== the Makefile and the benchmark's helpers"
  node --test scripts/front_door.test.mjs bench/lib/procs.test.mjs
}

stage_cli() {
  echo "== tests/cli/run.sh"
  tests/cli/run.sh "$BUILD"
}

stage_window() {
  echo "== tests/window/run.sh"
  tests/window/run.sh "$BUILD"
}

# Power cuts on powercut_fs, a file system that loses whatever was not synced (needs root and /dev/fuse).
stage_powercut() {
  echo "== tests/powercut"
  node --test --test-concurrency=1 tests/powercut/
}

# The Windows build under Wine: the program's command line, and its window against the stand-in
# WebView2 runtime. Its suites reach the Linux build's reference service and tls_peer.
stage_windows_build() {
  echo "== make windows"
  make --no-print-directory windows WINDOWS_BUILD="$windows_build"
}

stage_windows_unit() {
  echo "== C++ unit and bridge suites under Wine"
  # With no locale set, as on a new machine: the suites' names beyond ASCII must still reach the disk.
  env -u LANG -u LC_ALL -u LC_CTYPE ctest --test-dir "$windows_build" --output-on-failure -j 2
  print_skipped_cases "$windows_build"
}

# The service the Windows suites start is where the Windows program was built to reach it.
windows_service_port() { cat "$windows_build/service-port" 2>/dev/null || echo 8787; }

stage_windows_cli() {
  echo "== tests/windows (veltrino.exe under Wine: command line, self-test, journey)"
  VT_SERVICE_PORT=$(windows_service_port) node --test --test-concurrency=1 tests/windows/
}

stage_windows_window() {
  echo "== tests/window/run_windows.sh"
  VT_SERVICE_PORT=$(windows_service_port) tests/window/run_windows.sh "$windows_build"
}

# The packages users install (make package): the .deb through Debian's checkers; the MSI installed,
# upgraded and removed under Wine, and the zip's program run where it was unpacked.
stage_package_build() {
  echo "== make package"
  make --no-print-directory package BUILD="$BUILD" WINDOWS_BUILD="$windows_build"
}

stage_package_deb() {
  echo "== tests/package/deb_checks.sh"
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
  tests/package/deb_checks.sh "$BUILD/packages/veltrino_${version}_$(dpkg --print-architecture).deb"
}

stage_package_windows() {
  echo "== tests/package (the MSI and the zip under Wine)"
  VT_WINDOWS_BUILD_DIR="$windows_build" node --test --test-concurrency=1 tests/package/
}

stage_e2e() {
  echo "== browser tests"
  node --test --test-concurrency=1 tests/e2e/
}

# Against veltrino.exe under Wine: the suites that save, list, delete and tag files and choose folders,
# a save's progress and cancelling, which the WinHTTP client must stop, the player, whose audio streams
# through that client, the accessibility rules over the page as that program serves it, and a generated
# track's description from the Create form into its file's tag and back.
stage_windows_e2e() {
  echo "== browser tests against veltrino.exe under Wine"
  VT_PROGRAM=windows VT_WINDOWS_BUILD_DIR="$windows_build" VT_SERVICE_PORT=$(windows_service_port) \
    node --test --test-concurrency=1 tests/e2e/{saving,save_progress,save_all,library,library_away,offline,tags,settings,create,player,accessibility,descriptions}.test.mjs
}

# Sanitizer builds, a short run of every fuzzer, then the fault, load and security tests with their
# summary (the counters of the fuzz run and of those tests share one ledger, emptied at the run's start).
stage_sanitizers() {
  ./scripts/sanitizers.sh
}

stage_fuzz() {
  ./scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
}

stage_reliability() {
  echo "== tests/reliability/run.sh"
  tests/reliability/run.sh "$BUILD"
}

all=(unit scripts cli window powercut windows-build windows-unit windows-cli windows-window package-build
  package-deb package-windows e2e windows-e2e sanitizers fuzz reliability)
declare -A groups=(
  [windows]="windows-build windows-unit windows-cli windows-window windows-e2e"
  [package]="package-build package-deb package-windows"
)

stages=()
for name in "${@:-${all[@]}}"; do
  # shellcheck disable=SC2206 # a group's names are single words
  [ -n "${groups[$name]:-}" ] && stages+=(${groups[$name]}) && continue
  declare -F "stage_${name//-/_}" >/dev/null || {
    echo "test.sh: no stage $name (stages: ${all[*]}; groups: ${!groups[*]})" >&2
    exit 2
  }
  stages+=("$name")
done

if [[ " ${stages[*]} " == *" fuzz "* || " ${stages[*]} " == *" reliability "* ]]; then
  export VT_RELIABILITY_STATS=$PWD/$BUILD/reliability-stats.jsonl
  : >"$VT_RELIABILITY_STATS"
fi

trap stage_summary EXIT
for name in "${stages[@]}"; do
  stage_start "$name"
  "stage_${name//-/_}"
done
stage_end
