#!/usr/bin/env bash
# Installs the Debian and npm packages the project needs; quick when all is there already. Works on a
# machine whose dpkg has never heard of any of them.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

# One dpkg query for the whole list keeps this quick on every `make run` and `make test`. dpkg-query ends
# 1 when it knows a name not at all (every package on a fresh machine); the ones it knows are still listed.
status=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null || true)
installed=" $(awk '$2 == "installed" { printf "%s ", $1 }' <<<"$status")"
missing=()
for pkg in "$@"; do
  [[ "$installed" == *" $pkg "* ]] || missing+=("$pkg")
done
# The machine may bring its own Node.js; Debian's is taken only when there is none.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${#missing[@]} Debian packages: ${missing[*]}"
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! $SUDO apt-get update -qq >"$log" 2>&1; then
    echo "deps: apt-get update failed:" >&2
    cat "$log" >&2
    exit 1
  fi
  if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >"$log" 2>&1; then
    # Name the packages apt cannot take, each with apt's own words, before the whole log's errors.
    for pkg in "${missing[@]}"; do
      if ! why=$($SUDO apt-get install -s -qq "$pkg" 2>&1); then
        echo "deps: cannot install $pkg: $(grep -E '^(E|W):' <<<"$why" | head -n 3 | tr '\n' ' ')" >&2
      fi
    done
    echo "deps: apt-get install failed:" >&2
    grep -E '^(E|W):|dpkg: error' "$log" >&2 || tail -n 20 "$log" >&2
    exit 1
  fi
fi

# The HTTP-date tests run under a German locale, to show that no reply header follows the locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "generating the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "installing the npm packages (npm ci)"
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  fi
fi
