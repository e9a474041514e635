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

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$out/build.ninja" ]; then
  cmake -G Ninja -S fuzz -B "$out" -DCMAKE_CXX_COMPILER="$CXX" "${launcher[@]}" >/dev/null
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

# Replays the target's regression inputs, then fuzzes it; one result line in $out/<target>.result.
fuzz_one() { # BINARY
  local bin=$1 name target regressions corpus crashes log runs
  name=$(basename "$bin")
  target=${name%_fuzz}
  regressions=fuzz/regressions/$target
  corpus=$out/corpus/$target
  crashes=$out/crashes/$target
  log=$out/$target.log
  mkdir -p "$corpus" "$crashes"
  if [ -d "fuzz/corpus/$target" ]; then cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true; fi

  if compgen -G "$regressions/*" >/dev/null && ! "$bin" "$regressions"/* >"$out/$target.replay.log" 2>&1; then
    echo "FAIL  $target: a saved regression input fails again (see $out/$target.replay.log)" >"$out/$target.result"
    return
  fi
  if "$bin" -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    printf 'ok    %-16s %12s inputs\n' "$target" "${runs:-0}" >"$out/$target.result"
  else
    mkdir -p "$regressions"
    for f in "$crashes"/*; do
      if [ -f "$f" ]; then cp "$f" "$regressions/"; fi
    done
    {
      echo "FAIL  $target: crashed; input kept in $regressions/ (log: $log)"
      grep -m5 -E 'ERROR|property failed|runtime error' "$log" || true
    } >"$out/$target.result"
  fi
}

echo "== fuzzing each parser for ${seconds} s"
rm -f "$out"/*.result
for bin in "$out"/*_fuzz; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
  fuzz_one "$bin" &
done
wait

total=0
failed=0
for result in "$out"/*.result; do
  cat "$result"
  if grep -q '^FAIL' "$result"; then
    failed=$((failed + 1))
  else
    total=$((total + $(awk '{print $3}' "$result")))
  fi
done

if [ -n "${VT_RELIABILITY_STATS:-}" ]; then
  echo "{\"suite\":\"fuzz\",\"badInputs\":$total}" >>"$VT_RELIABILITY_STATS"
fi
echo "fuzzing: $total inputs tried, $failed targets failed"
[ "$failed" -eq 0 ]
