#!/usr/bin/env bash
# Command-line tests of the built programs.
set -euo pipefail
cd "$(dirname "$0")/../.."
export VT_BUILD_DIR=${VT_BUILD_DIR:-$PWD/${1:-build}}
node --test --test-concurrency=1 tests/cli/
