#!/usr/bin/env bash
# Configures the build folder $1 with the CMake flags that follow. The flags it was configured with are
# kept in BUILD/cmake-flags; when they differ, CMake runs again from a fresh cache, so a flag dropped is
# gone too. When they match and build.ninja is there, nothing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:?usage: configure.sh BUILD [CMAKE FLAG...]}
shift
# ccache keeps a fresh clone's rebuild warm (CI, worktrees). Decided here, after `make deps` has run, so
# a fresh machine's first configure already has it.
if command -v ccache >/dev/null 2>&1 && [[ " $* " != *COMPILER_LAUNCHER* ]]; then
  set -- -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
fi
stamp=$BUILD/cmake-flags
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
