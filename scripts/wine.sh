#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in a prefix kept in the build folder.
#   scripts/wine.sh PROGRAM.exe [ARGS...]   run it; its exit status is ours
#   scripts/wine.sh start                   make the prefix if needed and keep one wineserver running
#   scripts/wine.sh stop                    end that wineserver (only this prefix's)
# WINEPREFIX may name another prefix; by default it is build-windows/wineprefix of this checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build-windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: the programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine links the prefix's user folders (Music, Documents...) into $HOME when it makes them; a home of the
# prefix's own keeps the real one out of reach of every test.
export HOME=$WINEPREFIX.home
# Wine names Unix files in the locale's character set: under a login with no locale set (a new machine, a
# container) no file name outside ASCII could be made or found. C.UTF-8 comes with every Debian system.
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

ensure_prefix() {
  mkdir -p "$HOME" "$(dirname "$WINEPREFIX")"
  # Two suites starting at once on a fresh prefix must not both make it (the first start takes ~12 s).
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE" wineboot --init >/dev/null 2>&1
    "$WINESERVER" -w
  fi
  flock -u 9
  exec 9>&-
}

case "${1:-}" in
  start)
    ensure_prefix
    # A persistent server spares each program the server's start-up; `stop` ends it. The server and the
    # system's own programs (services.exe and those it starts, begun by the first program of a server)
    # keep the standard error they were started with for as long as the server lives. Started here on
    # the null device, they never hold a test program's output pipe open, which a caller waiting for that
    # pipe to close (ctest, node) would wait on for ever. (-p fails when the server is already up.)
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
    "$WINE" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    if [ -d "$WINEPREFIX" ]; then
      "$WINESERVER" -k 2>/dev/null || true
      "$WINESERVER" -w
    fi
    ;;
  "")
    echo "usage: $0 PROGRAM [ARGS...] | start | stop" >&2
    exit 2
    ;;
  *)
    ensure_prefix
    exec "$WINE" "$@"
    ;;
esac
