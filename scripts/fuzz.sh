#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang-14, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz, replays every saved regression input, then fuzzes each target for SECONDS (default 60)
# from its seed corpus. An input that crashes a target is copied to fuzz/regressions/<target>/ and
# fails the run. Also checks, under MemorySanitizer, that the token comparison never branches on the
# token's bytes. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
JOBS=${JOBS:-2}
out=build-fuzz
CXX=${FUZZ_CXX:-clang++-14}

if [ ! -f "$out/build.ninja" ]; then
  cmake -G Ninja -S fuzz -B "$out" -DCMAKE_CXX_COMPILER="$CXX" >/dev/null
fi
cmake --build "$out" -j "$JOBS" >/dev/null

echo "== token comparison under MemorySanitizer"
if [ ! -x "$out/token_constant_time" ] || [ src/bridge/token.cpp -nt "$out/token_constant_time" ] ||
  [ fuzz/token_constant_time.cpp -nt "$out/token_constant_time" ]; then
  "$CXX" -std=c++20 -O1 -g -fsanitize=memory -fno-omit-frame-pointer -Isrc fuzz/token_constant_time.cpp \
    src/bridge/token.cpp src/platform/random_linux.cpp -o "$out/token_constant_time"
fi
MSAN_OPTIONS=halt_on_error=1 "$out/token_constant_time"

export ASAN_OPTIONS="abort_on_error=1 detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
total=0
failed=()
echo "== fuzzing each parser for ${seconds} s"
for bin in "$out"/*_fuzz; do
  name=$(basename "$bin")
  target=${name%_fuzz}
  regressions=fuzz/regressions/$target
  corpus=$out/corpus/$target
  crashes=$out/crashes/$target
  mkdir -p "$corpus" "$crashes"
  [ -d "fuzz/corpus/$target" ] && cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true

  if compgen -G "$regressions/*" >/dev/null; then
    if ! "$bin" "$regressions"/* >"$out/$target.replay.log" 2>&1; then
      echo "FAIL  $target: a saved regression input fails again (see $out/$target.replay.log)"
      failed+=("$target")
      continue
    fi
  fi

  log=$out/$target.log
  if "$bin" -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    total=$((total + ${runs:-0}))
    printf 'ok    %-16s %12s inputs\n' "$target" "${runs:-?}"
  else
    mkdir -p "$regressions"
    for f in "$crashes"/*; do
      [ -f "$f" ] && cp "$f" "$regressions/"
    done
    echo "FAIL  $target: crashed; input kept in $regressions/ (log: $log)"
    grep -m5 -E 'ERROR|property failed|runtime error' "$log" || true
    failed+=("$target")
  fi
done

if [ -n "${VT_RELIABILITY_STATS:-}" ]; then
  echo "{\"suite\":\"fuzz\",\"badInputs\":$total}" >>"$VT_RELIABILITY_STATS"
fi
echo "fuzzing: $total inputs tried, ${#failed[@]} targets failed"
[ ${#failed[@]} -eq 0 ]
