#!/usr/bin/env bash
# A new user's first visit to the address `make run` printed, run inside the root of make fresh-check:
# the page, a guarded route with and without the token, one save of a catalogue track through the
# reference service, and the MP3 and the log where the README says they lie (~/Music/Veltrino and
# ~/.config/Veltrino/veltrino.log). Usage: fresh-check-visit.sh http://127.0.0.1:PORT/?t=TOKEN
set -euo pipefail
address=${1:?usage: fresh-check-visit.sh ADDRESS}
base=${address%%\?*}
token=${address##*\?t=}
music=$HOME/Music/Veltrino
log=$HOME/.config/Veltrino/veltrino.log
body=$(mktemp)
trap 'rm -f "$body"' EXIT

fail() {
  echo "visit: $*" >&2
  exit 1
}
ok() { echo "visit: $*"; }

# GET PATH [curl args...]: the status, with the body in $body.
get() {
  local path=$1
  shift
  curl -sS -o "$body" -w '%{http_code}' "$@" "$base${path#/}"
}

# The value of one key of the JSON object in $body.
field() { # KEY
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$body" "$1"
}

status=$(get /)
[ "$status" = 200 ] && grep -q '<title>Veltrino</title>' "$body" || fail "the page: status $status"
ok "the page loads"

status=$(get /native/info)
[ "$status" = 403 ] && grep -qx '{"error":"bad token"}' "$body" || fail "/native/info without the token: status $status"
status=$(get /native/info -H "X-VT-Token: $token")
[ "$status" = 200 ] || fail "/native/info with the token: status $status: $(cat "$body")"
[ "$(field musicDir)" = "$music" ] || fail "the save folder is $(field musicDir), not $music"
[ "$(field dataDir)" = "$(dirname "$log")" ] || fail "the data folder is $(field dataDir), not $(dirname "$log")"
ok "/native/info refuses a request without the token and answers one with it"

status=$(get "/api/tracks?limit=1")
[ "$status" = 200 ] || fail "/api/tracks through the bridge: status $status"
{
  read -r id
  read -r query
} < <(python3 -c '
import json, sys, urllib.parse
track = json.load(open(sys.argv[1]))["tracks"][0]
print(track["id"])
print(urllib.parse.urlencode({k: track[k] for k in ("id", "title", "genre", "length")}))' "$body")
status=$(get "/native/save?$query" -H "X-VT-Token: $token")
[ "$status" = 200 ] || fail "/native/save?$query: status $status: $(cat "$body")"
path=$(field path)
size=$(field size)
[ "$(dirname "$path")" = "$music" ] || fail "the track was saved to $path, not into $music"
[ -f "$path" ] && [ "$(stat -c %s "$path")" = "$size" ] || fail "$path does not hold the $size bytes reported"
# Every saved track carries an ID3v2 tag (the bridge adds one where the service sent none).
[ "$(head -c 3 "$path")" = ID3 ] || fail "$path does not open with an ID3 tag"
ok "saved $path ($size bytes)"

grep -q "local server on $base\$" "$log" || fail "$log lacks the line \"local server on $base\""
grep -qF "saved track $id -> $path ($size bytes)" "$log" || fail "$log does not record the save"
! grep -qF "$token" "$log" || fail "$log holds the session token"
ok "the log $log records the start and the save"
