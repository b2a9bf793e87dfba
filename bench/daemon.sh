#!/usr/bin/env bash
# The daemon's resident memory and CPU time over one whole cycle (six samples
# and the process memory report, about 70 s), run inside a throwaway root so
# that nothing of the machine is written (the build's throwaway_root: an
# overlay over / mounted at $work/merged).
set -euo pipefail
build_dir=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# /var/run is a link to /run: read the pid file through /run, inside the root.
"$build_dir/bin/throwaway_root" "$work" bash -s "$work" "$build_dir/bin/loadscope" <<'INNER'
set -euo pipefail
work=$1 program=$2
chroot "$work/merged" /bin/bash -c 'mkdir -p /etc/orvanesuite && cd / && "$0"' "$program"
for _ in $(seq 50); do [[ -s "$work/merged/run/loadscope.pid" ]] && break; sleep 0.1; done
pid=$(cat "$work/merged/run/loadscope.pid")
trap 'kill -9 "$pid" 2>/dev/null || true' EXIT
ticks=$(getconf CLK_TCK)
for _ in $(seq 120); do [[ -e "$work/merged/etc/orvanesuite/ps_mem.array" ]] && break; sleep 1; done
read -r -a stat < "/proc/$pid/stat"
cpu_seconds=$(awk -v u="${stat[13]}" -v s="${stat[14]}" -v t="$ticks" 'BEGIN { printf "%.2f", (u + s) / t }')
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
printf 'one cycle (6 samples + process report): CPU time %s s, resident now %s KiB, peak resident %s KiB (target at most 5120 KiB)\n' \
  "$cpu_seconds" "$rss" "$hwm"
INNER
