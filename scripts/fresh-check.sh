#!/usr/bin/env bash
# make fresh-check: the two commands on a machine that has never seen our packages. Makes a clean Debian
# root (mmdebstrap, variant apt, plus git, make, ca-certificates and curl) from this machine's apt
# sources, gives it the machine's npm configuration and extra certificate authorities, clones the
# committed HEAD of this checkout into /root/veltrino and there, as root on a new machine would: runs
# `make run` until it prints the address, visits it (scripts/fresh-check-visit.sh), and ends it; then
# makes the .deb, installs it with apt-get, runs its self-test and purges it (check_package). With
# FRESH_FULL=1 it then runs `make test` there too. Ends with a table of each stage's time.
#
# The root lives in namespaces of its own, so nothing it does can outlive this script or touch the rest
# of the machine: its mounts are made in a private mount namespace (the machine never sees them, so none
# can be left behind, even after a kill), its processes run in a PID namespace whose first process ends
# with this script, and its network namespace reaches out only through slirp4netns, so the root's
# 127.0.0.1:8787 is its own and never meets the other suites' reference service.
#
# Environment: FRESH_FULL=1 (also make test), FRESH_DIR (where the root and logs go; build-fresh),
# FRESH_KEEP=1 (keep the root after a pass; a failed run always keeps it), FRESH_RUN_TIMEOUT (seconds
# `make run` may take to print its address; 3600).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source scripts/stage_times.sh

full=${FRESH_FULL:-0}
work=${FRESH_DIR:-$top/build-fresh}
root=$work/root
logs=$work/logs
run_timeout=${FRESH_RUN_TIMEOUT:-3600}
clone=/root/veltrino
commit=$(git rev-parse HEAD)

unshare_pid=""   # holds the namespaces; the PID namespace's first process is its child
holder=""        # that first process, through which every step enters the namespaces
slirp_pid=""
step_pid=""      # the long step running now (see step)
run_pid=""       # nsenter running `make run` in the root
run_session=""   # the session (and process group) that `make run` leads there
mounted=()       # mount points in the root, in the order they were made
passed=0

say() { echo "fresh-check: $*"; }

in_namespaces() { # COMMAND...
  nsenter -t "$holder" -m -n -p -- "$@"
}

# A login as root on the new machine: its own home and the system's PATH, nothing of ours. A command
# line (not a function), so that a job started with it in the background is nsenter itself.
root_login=(/usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
in_root() { # COMMAND...
  in_namespaces chroot "$root" "${root_login[@]}" "$@"
}

# Ends the session of `make run` (make, the reference service and the program) by its id, then waits
# for nsenter, which returns once the session's leader is gone.
stop_run() {
  [ -n "$run_pid" ] || return 0
  if [ -n "$run_session" ]; then
    kill -TERM -- "-$run_session" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 -- "-$run_session" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$run_session" 2>/dev/null || true
  fi
  kill "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  run_pid=""
  run_session=""
}

# Runs a long step in the background and waits for it: bash handles a trapped signal only once the
# foreground command has ended, but at once during `wait`. On failure, shows the end of its log.
step() { # LOG COMMAND...
  local log=$1 status=0
  shift
  "$@" </dev/null >"$log" 2>&1 &
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=""
  [ "$status" = 0 ] || {
    tail -n 40 "$log"
    say "failed with status $status (log: $log)"
    exit 1
  }
}

# The Debian package as a user installs it: `make package-deb` in the clone, the .deb installed with
# apt-get in the root, `veltrino -selftest` against the reference service (started from the clone's build
# on the root's own 127.0.0.1:8787), then the package purged: the program goes, the user's data folder
# (/root/.config/Veltrino, made by the visit and the self-test) and music (/root/Music/Veltrino) stay.
# Each step is a stage of the table, so the install's time is its own row.
check_package() {
  stage_start "make package-deb"
  step "$logs/make-package-deb.log" in_root bash -c "cd $clone && make package-deb"
  local debs deb
  debs=("$root$clone"/build/packages/veltrino_*.deb)
  [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { say "make package-deb made no single .deb: ${debs[*]}"; exit 1; }
  deb=$clone/build/packages/$(basename "${debs[0]}")
  say "built $deb ($(stat -c %s "${debs[0]}") bytes)"

  stage_start "apt-get install .deb"
  step "$logs/apt-install.log" in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"
  [ "$(in_root dpkg-query -W -f='${Status}' veltrino)" = "install ok installed" ] || { say "veltrino is not installed"; exit 1; }

  stage_start "veltrino -selftest"
  # The service is started and ended inside the root, by its process id there.
  step "$logs/selftest.log" in_root bash -c "cd $clone && { build/veltrino-service --port 8787 \
      --data /tmp/fresh-check-service >/tmp/fresh-check-service.log 2>&1 & service=\$!; }
    for _ in \$(seq 150); do curl -s -o /dev/null http://127.0.0.1:8787/ && break; sleep 0.2; done
    veltrino -selftest; status=\$?
    kill \$service; wait \$service 2>/dev/null
    exit \$status"
  sed 's/^/  /' "$logs/selftest.log"
  grep -qx 'Veltrino .* selftest: 0 checks failed' "$logs/selftest.log" || { say "no passing summary"; exit 1; }

  stage_start "apt-get purge"
  local data=$root/root/.config/Veltrino music=$root/root/Music/Veltrino
  [ -s "$data/veltrino.log" ] || { say "no log in /root/.config/Veltrino before the purge"; exit 1; }
  mkdir -p "$music"
  echo "a saved track" >"$music/Saved-42.mp3"
  local before
  before=$(cd "$data" && find . -type f -printf '%p %s\n' | sort)
  step "$logs/apt-purge.log" in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y veltrino
  [ ! -e "$root/usr/bin/veltrino" ] || { say "/usr/bin/veltrino is still there after the purge"; exit 1; }
  [ "$(cd "$data" && find . -type f -printf '%p %s\n' | sort)" = "$before" ] ||
    { say "the purge changed /root/.config/Veltrino"; exit 1; }
  [ "$(cat "$music/Saved-42.mp3")" = "a saved track" ] || { say "the purge took /root/Music/Veltrino"; exit 1; }
  say "the .deb installed, passed its self-test and was purged; /root/.config/Veltrino and /root/Music/Veltrino are left"
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  [ -z "$step_pid" ] || { kill "$step_pid" 2>/dev/null || true; }
  stop_run
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    in_namespaces umount "${mounted[$i]}" 2>/dev/null || in_namespaces umount -l "${mounted[$i]}" ||
      say "could not unmount ${mounted[$i]} (it goes with the namespace)"
  done
  mounted=()
  [ -z "$slirp_pid" ] || { kill "$slirp_pid" 2>/dev/null || true; wait "$slirp_pid" 2>/dev/null || true; }
  # Ending the PID namespace's first process ends every process of the root (only SIGKILL reaches it from
  # here), and unshare with it.
  [ -z "$holder" ] || kill -KILL "$holder" 2>/dev/null || true
  [ -z "$unshare_pid" ] || wait "$unshare_pid" 2>/dev/null || true
  if [ "$passed" = 1 ] && [ "${FRESH_KEEP:-0}" != 1 ]; then
    rm -rf "$root"
  elif [ -d "$root" ]; then
    say "the root is kept in $root"
  fi
  stage_summary
  if [ "$passed" = 1 ]; then say "passed"; else say "FAILED (logs in $logs)"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# One run at a time in a folder: removing a root also takes away the mounts that a live run has on it.
mkdir -p "$work"
exec 8>"$work/lock"
flock -n 8 || { say "another fresh-check is using $work"; exit 1; }
# A new run starts from nothing. The machine never saw a previous run's mounts (they lived in that run's
# own mount namespace), so removing its root cannot reach through one.
rm -rf "$root" "$logs"
mkdir -p "$root" "$logs"

stage_start namespaces
# Each process below is killed when this script dies, however it dies (--pdeathsig); unshare then takes
# the namespace's first process with it (--kill-child), and the kernel the rest of the namespace.
setpriv --pdeathsig KILL -- unshare --pid --fork --kill-child --mount-proc --mount --propagation private \
  --net sleep infinity 2>>"$logs/namespaces.log" &
unshare_pid=$!
for _ in $(seq 100); do
  holder=$(tr -d ' ' <"/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null || true)
  [ -n "$holder" ] && break
  sleep 0.05
done
[ -n "$holder" ] || { say "the namespaces did not start"; exit 1; }
ready=$logs/slirp4netns.ready
: >"$ready"
setpriv --pdeathsig KILL -- slirp4netns --configure --mtu=65520 --disable-host-loopback --ready-fd=3 \
  "$holder" tap0 3>"$ready" >"$logs/slirp4netns.log" 2>&1 &
slirp_pid=$!
for _ in $(seq 100); do
  [ -s "$ready" ] && break
  sleep 0.05
done
[ -s "$ready" ] || { say "slirp4netns did not configure the network:"; cat "$logs/slirp4netns.log"; exit 1; }

stage_start root
# The machine's own sources, read now: each names its keyring (Signed-By), which mmdebstrap uses.
sources=(/etc/apt/sources.list.d/*.sources)
[ -e "${sources[0]}" ] || { say "no /etc/apt/sources.list.d/*.sources on this machine"; exit 1; }
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
say "making a $suite root from ${sources[*]}"
step "$logs/mmdebstrap.log" in_namespaces mmdebstrap --quiet --variant=apt \
  --include=git,make,ca-certificates,curl "$suite" "$root" "${sources[@]}"

stage_start configure
# What this machine adds for its network: the npm configuration and the extra certificate authorities
# (without them npm cannot reach its registry here). Names resolve through slirp4netns's forwarder.
[ ! -f /etc/npmrc ] || cp /etc/npmrc "$root/etc/npmrc"
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
echo "nameserver 10.0.2.3" >"$root/etc/resolv.conf"
grep -qs localhost "$root/etc/hosts" || printf '127.0.0.1 localhost\n::1 localhost\n' >>"$root/etc/hosts"
step "$logs/update-ca-certificates.log" in_root update-ca-certificates

stage_start clone
step "$logs/clone.log" git clone "$top" "$root$clone"
got=$(git -C "$root$clone" rev-parse HEAD)
[ "$got" = "$commit" ] || { say "the clone is at $got, not $commit"; exit 1; }
say "cloned $commit into $clone"

stage_start mounts
# /proc is the PID namespace's own (the machine's would show the programs other process ids than their
# own); the rest are the machine's.
mount_in_root() { # TARGET MOUNT-ARGS...
  local target=$root$1
  shift
  in_namespaces mount "$@" "$target"
  mounted+=("$target")
}
mount_in_root /proc -t proc proc
mount_in_root /sys --bind /sys
mount_in_root /dev --bind /dev
mount_in_root /dev/pts --bind /dev/pts
mount_in_root /dev/shm --bind /dev/shm

stage_start "make run to address"
# In a session of its own, so that ending it reaches make, the service and the program by one id.
nsenter -t "$holder" -m -n -p -- chroot "$root" "${root_login[@]}" setsid bash -c "cd $clone && exec make run" \
  </dev/null >"$logs/make-run.log" 2>&1 &
run_pid=$!
# nsenter forks into the PID namespace; its child becomes the session's leader (setsid needs no fork
# there, as the child leads no process group), so the session's id is that child's process id.
for _ in $(seq 100); do
  run_session=$(tr -d ' ' <"/proc/$run_pid/task/$run_pid/children" 2>/dev/null || true)
  [ -n "$run_session" ] && break
  sleep 0.05
done
address=""
deadline=$((SECONDS + run_timeout))
while [ -z "$address" ]; do
  address=$(grep -m1 -o 'http://127\.0\.0\.1:[0-9]*/?t=[0-9a-f]*' "$logs/make-run.log" || true)
  [ -n "$address" ] && break
  if ! kill -0 "$run_pid" 2>/dev/null; then
    say "make run ended before printing an address:"
    tail -n 40 "$logs/make-run.log"
    exit 1
  fi
  if [ $SECONDS -ge $deadline ]; then
    say "make run printed no address within ${run_timeout}s:"
    tail -n 40 "$logs/make-run.log"
    exit 1
  fi
  sleep 0.5
done
say "make run printed ${address%%\?*}?t=…"

stage_start visit
step "$logs/visit.log" in_root bash -c "$(cat scripts/fresh-check-visit.sh)" fresh-check-visit "$address"
cat "$logs/visit.log"

stage_start "end make run"
stop_run

check_package

if [ "$full" = 1 ]; then
  stage_start "make test"
  say "make test in the root (log: $logs/make-test.log)"
  step "$logs/make-test.log" in_root bash -c "cd $clone && make test"
  # The table scripts/test.sh printed at its end.
  sed -n '/^== stage times/,$p' "$logs/make-test.log"
fi
stage_end
passed=1
