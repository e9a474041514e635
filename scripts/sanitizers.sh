#!/usr/bin/env bash
# The C++ suites under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan), and the concurrency
# suites (ctest label "concurrency") under ThreadSanitizer (build-tsan). Only the test executables and
# what they need are built, without the window host. Any report fails the run.
# Usage: scripts/sanitizers.sh [asan|tsan|all]
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
JOBS=${JOBS:-2}
root=$PWD

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="abort_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"

# Light optimisation and line tables only: the sanitizers need no more, and the build stays short.
# Through ccache where there is one, as the other builds, so a fresh clone's sanitizer builds are warm too.
configure() { # DIR SANITIZER
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  if [ ! -f "$1/build.ninja" ]; then
    cmake -G Ninja -S . -B "$1" -DVELTRINO_GUI=OFF -DVELTRINO_SANITIZE="$2" -DCMAKE_BUILD_TYPE=Sanitize \
      -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" "${launcher[@]}" >/dev/null
  fi
}

# Runs a build step with its output in DIR/build.log, shown only when it fails.
quiet() { # DIR COMMAND...
  local dir=$1
  shift
  "$@" >"$dir/build.log" 2>&1 || {
    tail -n 60 "$dir/build.log"
    return 1
  }
}

# Names of the tests ctest would run with these arguments.
test_names() { # DIR [ctest args...]
  local dir=$1
  shift
  ctest --test-dir "$dir" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}

if [ "$which" = asan ] || [ "$which" = all ]; then
  echo "== C++ suites under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
  configure build-asan address
  quiet build-asan cmake --build build-asan -j "$JOBS"
  VT_BUILD_DIR=$root/build-asan ctest --test-dir build-asan --output-on-failure -j "$JOBS"
fi

if [ "$which" = tsan ] || [ "$which" = all ]; then
  echo "== concurrency suites under ThreadSanitizer (build-tsan)"
  configure build-tsan thread
  mapfile -t targets < <(test_names build-tsan -L concurrency)
  [ ${#targets[@]} -gt 0 ] || { echo "no test carries the label concurrency" >&2; exit 1; }
  quiet build-tsan ninja -C build-tsan -j "$JOBS" "${targets[@]}"
  VT_BUILD_DIR=$root/build-tsan ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L concurrency
fi
