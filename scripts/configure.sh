#!/usr/bin/env bash
# Configures the build folder BUILD with the CMake flags that follow. The flags it was configured with are
# kept in BUILD/cmake-flags; when they differ, CMake runs again from a fresh cache, so a flag dropped is
# gone too. When they match and build.ninja is there, nothing runs. With --keep (no flags given to make),
# a folder configured before keeps its recorded flags.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=false
if [ "${1:-}" = --keep ]; then
  keep=true
  shift
fi
BUILD=${1:?usage: configure.sh [--keep] BUILD [CMAKE FLAG...]}
shift
stamp=$BUILD/cmake-flags
if $keep && [ -f "$stamp" ]; then
  # The record is the flags quoted by printf %q, one a line (a lone '' when there were none); the
  # launcher added below is recorded with them and left out here, so it is not added twice.
  eval "set -- $(tr '\n' ' ' <"$stamp")"
  kept=()
  for flag in "$@"; do
    [ -n "$flag" ] && [ "$flag" != -DCMAKE_CXX_COMPILER_LAUNCHER=ccache ] && kept+=("$flag")
  done
  set -- ${kept[@]+"${kept[@]}"}
fi
# ccache keeps a fresh clone's rebuild warm (CI, worktrees). Decided here, after `make deps` has run, so
# a fresh machine's first configure already has it.
if command -v ccache >/dev/null 2>&1 && [[ " $* " != *COMPILER_LAUNCHER* ]]; then
  set -- -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
fi
wanted=$(printf '%q\n' "$@")
# A folder configured before flags were recorded counts as configured without any.
had=$(cat "$stamp" 2>/dev/null || printf '%q\n')
if [ -f "$BUILD/build.ninja" ] && [ "$had" = "$wanted" ]; then
  exit 0
fi
fresh=()
[ -f "$BUILD/CMakeCache.txt" ] && fresh=(--fresh)
cmake "${fresh[@]}" -G Ninja -S . -B "$BUILD" "$@"
printf '%s\n' "$wanted" >"$stamp"
