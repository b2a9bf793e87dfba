#!/usr/bin/env bash
# `make demo`: the loadscope daemon at work for about fifteen seconds, without
# touching the machine. It runs in a throwaway root (the build's
# throwaway_root, as the end-to-end tests make theirs): a private mount
# namespace holding an overlay over / whose upper layer is a temporary
# directory, with /proc, /dev and /sys bound in. Everything the daemon writes
# (pid file, log, dashboard files) lands in that directory, which goes at the
# end, whatever happens (Ctrl-C included).
# Usage: scripts/demo.sh BUILD_DIR   (as root)
set -euo pipefail

build_dir=${1:-build}
program=$(realpath "$build_dir/bin/loadscope" 2>/dev/null || true)
throwaway_root=$(realpath "$build_dir/bin/throwaway_root" 2>/dev/null || true)
if [[ ! -x "$program" || ! -x "$throwaway_root" ]]; then
  echo "demo: no built loadscope and throwaway_root in $build_dir/bin (run make build first)" >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "demo: the throwaway root needs root (a mount namespace and an overlay): run it as root or with sudo" >&2
  exit 1
fi

work=$(mktemp -d /tmp/loadscope-demo.XXXXXX)

# The daemon's id, from its pid file in the upper layer (/var/run is a link to
# /run), when that names a live [loadscope] of another mount namespace: ours.
demo_daemon() {
  local pid
  pid=$(cat "$work/upper/run/loadscope.pid" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [[ "$({ tr -d '\0' <"/proc/$pid/cmdline"; } 2>/dev/null)" == "[loadscope]" ]] || return 1
  [[ "$(readlink "/proc/$pid/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ]] || return 1
  echo "$pid"
}

# The inner shell stops the daemon itself; this is for when it could not
# (killed, or ended before its trap ran). Once no process is left inside, the
# namespace and its mounts are gone and the layers are plain directories.
clean_up() {
  local pid
  if pid=$(demo_daemon); then
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 50); do [[ -e "/proc/$pid" ]] || break; sleep 0.1; done
  fi
  rm -rf "$work"
  echo "Removed the throwaway root; nothing on this machine was changed."
}
trap clean_up EXIT
trap 'exit 130' INT TERM HUP

# Runs in the throwaway root's mount namespace (the root mounted at
# $work/merged, the build tree read-only at its own path: it may live outside
# the file system of /, which alone the overlay covers), with the layers'
# directory and the program.
read -r -d '' inner <<'INNER' || true
set -euo pipefail
work=$1 program=$2
root=$work/merged
path=PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
heading() { printf '\n== %s ==\n' "$*"; }
inside() { chroot "$root" env -i "$path" "$@"; }

# A fresh start: the data directory exists, and no earlier files show through
# from the machine (removing them here hides them inside, nothing more).
mkdir -p "$root/etc/orvanesuite"
rm -f "$root"/etc/orvanesuite/{DASHBOARD_CPU_MAP,DASHBOARD_CPU_MEM,DASHBOARD_CPU_CUR,DASHBOARD_MEM_CUR,ps_mem.array}
rm -f "$root/run/loadscope.pid" "$root/var/log/loadscope-daemon.log"

daemon=
stop_daemon() {
  [[ -n "$daemon" ]] || return 0
  kill -TERM "$daemon" 2>/dev/null || true
  for _ in $(seq 50); do [[ -e "/proc/$daemon" ]] || return 0; sleep 0.1; done
  kill -KILL "$daemon" 2>/dev/null || true
}
trap stop_daemon EXIT
trap 'exit 130' INT TERM HUP

heading "Starting the daemon in a throwaway root"
echo "Everything it writes goes to $work/upper, removed at the end."
inside sh -c 'cd / && exec "$0"' "$program"
for _ in $(seq 50); do
  daemon=$(cat "$root/run/loadscope.pid" 2>/dev/null || true)
  [[ -n "$daemon" ]] && break
  sleep 0.1
done
if [[ -z "$daemon" ]]; then
  echo "demo: the daemon wrote no pid file; its log:" >&2
  cat "$root/var/log/loadscope-daemon.log" >&2 2>/dev/null || true
  exit 1
fi
ps -o pid,sid,tty,args -p "$daemon"

log=$root/var/log/loadscope-daemon.log
heading "Waiting for two samples (one now, the next ten seconds later)"
for second in $(seq 30); do
  [[ $(grep -c 'CPU: ' "$log" 2>/dev/null || true) -ge 2 ]] && break
  if [[ $second -eq 30 ]]; then
    echo "demo: no second sample after 30 seconds; the log:" >&2
    cat "$log" >&2
    exit 1
  fi
  printf '.'
  sleep 1
done
echo

heading "The daemon's log, /var/log/loadscope-daemon.log"
cat "$log"

for file in DASHBOARD_CPU_MAP DASHBOARD_CPU_MEM; do
  heading "/etc/orvanesuite/$file as PHP's unserialize() reads it"
  inside php -r 'var_export(unserialize(file_get_contents($argv[1]))); echo "\n";' \
    "/etc/orvanesuite/$file"
done
for file in DASHBOARD_CPU_CUR DASHBOARD_MEM_CUR; do
  heading "/etc/orvanesuite/$file"
  cat "$root/etc/orvanesuite/$file"
  echo
done

heading "The process memory table (loadscope -ps), its last 15 lines"
table=$(inside sh -c 'cd / && exec "$0" -ps' "$program")
processes=$(grep -c ' = \[' <<<"$table" || true)
echo "(before them: one line per process, $processes of them, then the total per process name)"
tail -n 15 <<<"$table"

heading "Stopping the daemon"
stop_daemon
echo "Stopped (pid $daemon). It wrote these files, all in the throwaway root:"
(cd "$work/upper" && find etc/orvanesuite run var/log -type f 2>/dev/null | sed 's|^|  /|' | sort)
INNER
"$throwaway_root" --read-only "$(dirname "$program")" "$work" bash -c "$inner" demo "$work" "$program"
