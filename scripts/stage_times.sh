# shellcheck shell=bash
# Times the stages of a script and prints them as one table (stage, seconds, result) at its end, so a
# log shows where the minutes went. Sourced by scripts/test.sh and scripts/fresh-check.sh:
#   stage_start NAME   begins a stage (ending the one before as passed)
#   stage_end [RESULT] ends the current stage as passed (or as RESULT, for example skipped)
#   stage_summary      ends a stage still open as failed (the script is leaving through an error) and
#                      prints the table; call it from the script's EXIT trap
stage_names=()
stage_seconds=()
stage_results=()
stage_open=""
stage_began=0
stage_run_began=$(date +%s.%N)

stage_start() { # NAME
  [ -z "$stage_open" ] || stage_end passed
  stage_open=$1
  stage_began=$(date +%s.%N)
}

stage_record_() { # RESULT
  stage_names+=("$stage_open")
  stage_seconds+=("$(awk -v a="$stage_began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')")
  stage_results+=("$1")
  stage_open=""
}

stage_end() { # [RESULT]
  [ -z "$stage_open" ] || stage_record_ "${1:-passed}"
}

stage_summary() {
  [ -z "$stage_open" ] || stage_record_ FAILED
  [ ${#stage_names[@]} -gt 0 ] || return 0
  local i total
  total=$(awk -v a="$stage_run_began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  echo "== stage times"
  printf '%-24s %9s  %s\n' stage seconds result
  for i in "${!stage_names[@]}"; do
    printf '%-24s %9s  %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_results[$i]}"
  done
  printf '%-24s %9s\n' total "$total"
}
