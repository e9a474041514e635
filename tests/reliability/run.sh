#!/usr/bin/env bash
# Fault, load and security tests of the built programs (crash consistency under SIGKILL, disk faults,
# many and slow clients, the token guard, traversal and oversized inputs), then a summary of what was
# tried. Usage: tests/reliability/run.sh [BUILD_DIR]
# The service stand-in listens on the port of the build's compiled-in service address (VT_SERVICE_PORT,
# 8787 by default).
set -uo pipefail
cd "$(dirname "$0")/../.."
export VT_BUILD_DIR=${VT_BUILD_DIR:-$PWD/${1:-build}}
if [ -z "${VT_RELIABILITY_STATS:-}" ]; then
  VT_RELIABILITY_STATS=$(mktemp)
  trap 'rm -f "$VT_RELIABILITY_STATS"' EXIT
fi
export VT_RELIABILITY_STATS
node --test --test-concurrency=1 tests/reliability/
status=$?
node tests/reliability/summary.mjs "$VT_RELIABILITY_STATS"
exit $status
