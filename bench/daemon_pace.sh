#!/usr/bin/env bash
# The daemon's pace and the process memory report, in one run:
#  1. The report in table mode (`loadscope -ps`) over the live process table,
#     first as it is (about 150 processes on an idle appliance), then with a
#     crowd up to PACE_CROWD (10,000) processes of distinct 500-byte names
#     (bench/process_crowd.cc): the median CPU time of REPORT_RUNS (5) runs
#     each, beside procps `ps -e -o rss=,args=` and proc_floor, which reads
#     the same /proc files in plain C and does nothing else.
#  2. The daemon in a throwaway root (nothing of the machine is written) for
#     PACE_MINUTES (4) minutes, with that crowd and PACE_LOAD (2) busy loops
#     running: the interval between sample starts (taken from the log as each
#     line arrives), each cycle's length less its report's, each CPU figure
#     beside the busy share of /proc/stat's first line over the same interval
#     (read as the sample's line arrives), and the daemon's resident memory
#     before the report, after it and at its peak.
# Usage: bench/daemon_pace.sh [build dir]   (LOADSCOPE=<program> measures another
# build; PACE_EVENTS=<file> keeps the daemon's events there, and
# PACE_EVENTS_ONLY=1 only reads such a file again)
set -euo pipefail

build_dir=$(realpath "${1:-build}")
bin=$build_dir/bin
program=$(realpath "${LOADSCOPE:-$bin/loadscope}")
crowd_size=${PACE_CROWD:-10000}
minutes=${PACE_MINUTES:-4}
runs=${REPORT_RUNS:-5}
load=${PACE_LOAD:-2}
analysis='
  function busy(i) { return user[i] + nice[i] + sys_time[i] + iowait[i] + irq[i] + softirq[i] + steal[i] }
  {
    kind = ($14 == "Running...") ? "start" : "sample"
    if (kind == "start") {
      starts++; t[starts] = $1; stamp[starts] = $13; start_ticks[starts] = $10; start_rss[starts] = $11
      next
    }
    samples++
    sample_t[samples] = $1
    user[samples] = $2; nice[samples] = $3; sys_time[samples] = $4; idle[samples] = $5
    iowait[samples] = $6; irq[samples] = $7; softirq[samples] = $8; steal[samples] = $9
    sample_ticks[samples] = $10; rss[samples] = $11; peak = $12
    figure = $15; sub(/%$/, "", figure); cpu[samples] = figure
  }
  END {
    if (starts < 8) { print "too few samples: " starts; exit 1 }
    for (i = 2; i <= starts; i++) {
      d = t[i] - t[i - 1]
      if ((i - 1) % 6 == 0) { across[++n_across] = d; continue }
      n_in++; sum_in += d
      if (n_in == 1 || d < min_in) min_in = d
      if (n_in == 1 || d > max_in) max_in = d
    }
    printf "samples: %d in %.1f s, %.3f s apart on average (by the log'"'"'s own stamps: %d s, %.3f s)\n", starts, t[starts] - t[1], (t[starts] - t[1]) / (starts - 1), stamp[starts] - stamp[1], (stamp[starts] - stamp[1]) / (starts - 1)
    printf "sample start to sample start within a cycle (%d): min %.3f s, mean %.3f s, max %.3f s\n", n_in, min_in, sum_in / n_in, max_in
    for (c = 1; c <= n_across; c++) {
      s6 = 6 * c; s7 = s6 + 1
      report_s = across[c] - 10
      report_cpu = (start_ticks[s7] - sample_ticks[s6]) / ticks
      printf "cycle %d: %.3f s from its first sample to the next cycle'"'"'s, report (time after the sixth pause) %.3f s, so %.3f s besides the report; report CPU %.2f s\n", c, t[s7] - t[s7 - 6], report_s, t[s7] - t[s7 - 6] - report_s, report_cpu
      printf "         resident before the report %d KiB, right after it %d KiB, at the next sample line %d KiB\n", rss[s6], start_rss[s7], rss[s7]
    }
    printf "daemon peak resident over the run: %d KiB (target after a report: under 5120 KiB)\n", peak
    for (i = 2; i <= samples; i++) {
      all = busy(i) + idle[i] - busy(i - 1) - idle[i - 1]
      share = all > 0 ? 100 * (busy(i) - busy(i - 1)) / all : 0
      diff = cpu[i] - share; if (diff < 0) diff = -diff
      n_cmp++; sum_diff += diff; if (diff > max_diff) max_diff = diff
      if (i <= 4) printf "  sample %d: CPU figure %s%%, /proc/stat over the same interval %.2f%%\n", i, cpu[i], share
    }
    printf "CPU figure against /proc/stat over the same interval (%d samples): mean difference %.2f, largest %.2f percentage points\n", n_cmp, sum_diff / n_cmp, max_diff
  }'

for tool in "$program" "$bin/process_crowd" "$bin/proc_floor" "$bin/run_measured" \
  "$bin/throwaway_root"; do
  [[ -x "$tool" ]] || { echo "daemon_pace.sh: $tool is not built" >&2; exit 1; }
done

work=$(mktemp -d)
crowd_pid=
load_pids=()
finish() {
  for pid in "${load_pids[@]}" $crowd_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

processes() { ls /proc | grep -c '^[0-9]*$'; }

# The median CPU time, in ms, of `runs` runs of a command.
median_cpu_ms() {
  for ((run = 0; run < runs; run++)); do "$bin/run_measured" "$@"; done |
    awk '{ print $2 / 1e6 }' | sort -n | awk '{ v[NR] = $1 } END { printf "%.0f", v[int((NR + 1) / 2)] }'
}

report_row() {
  local n ours ps floor
  n=$(processes)
  ours=$(median_cpu_ms "$program" -ps)
  ps=$(median_cpu_ms ps -e -o rss=,args=)
  floor=$(median_cpu_ms "$bin/proc_floor")
  awk -v n="$n" -v o="$ours" -v p="$ps" -v f="$floor" 'BEGIN {
    printf "%10d %14d %10d %12d %11.2f %14.2f\n", n, o, p, f, o / p, o / f }'
}

analyse() {
  awk -v ticks="$(getconf CLK_TCK)" "$analysis" "$1"
}

if [[ -n "${PACE_EVENTS_ONLY:-}" ]]; then
  analyse "$PACE_EVENTS"
  exit
fi

echo "1. The report in table mode (loadscope -ps), median CPU of $runs runs"
printf "%10s %14s %10s %12s %11s %14s\n" processes "-ps (ms)" "ps (ms)" "floor (ms)" "-ps / ps" "-ps / floor"
report_row
extra=$((crowd_size - $(processes)))
((extra > 0)) || extra=0
"$bin/process_crowd" "$extra" 500 > "$work/ready" &
crowd_pid=$!
until grep -q ready "$work/ready" 2>/dev/null; do
  kill -0 "$crowd_pid" 2>/dev/null || { echo "daemon_pace.sh: process_crowd ended early" >&2; exit 1; }
  sleep 0.5
done
report_row

echo
echo "2. The daemon for $minutes minutes beside $(processes) processes and $load busy loops"
for ((i = 0; i < load; i++)); do
  bash -c 'while :; do :; done' &
  load_pids+=($!)
done
# The throwaway root: an overlay over / mounted at $work/merged.
"$bin/throwaway_root" "$work" bash -s "$work" "$program" "$minutes" > "$work/events" <<'INNER'
set -euo pipefail
work=$1 program=$2 minutes=$3
mkdir -p "$work/merged/run/loadscope-bench"
cp "$program" "$work/merged/run/loadscope-bench/loadscope"
chroot "$work/merged" /bin/bash -c "mkdir -p /etc/orvanesuite && rm -f /var/log/loadscope-daemon.log && cd / && /run/loadscope-bench/loadscope"
pid=$(cat "$work/merged/run/loadscope.pid")
trap 'kill -9 "$pid" 2>/dev/null || true' EXIT
# One event per sample start and sample line, stamped as it arrives: the
# time, /proc/stat's first line, the daemon's CPU ticks, resident and peak
# KiB, the line's own stamp in seconds, the message. On a machine so busy
# that this reader waits for a CPU, a line can arrive late (most of all the
# one after the report's thousands of lines): the log's own stamps, to the
# second, say the same over the whole run.
timeout "$((minutes * 60))" tail -F -n +1 "$work/merged/var/log/loadscope-daemon.log" 2>/dev/null |
  grep --line-buffered -E '^[0-9/]+ [0-9:]+ (Running\.\.\.|CPU: .*)$' |
  while IFS= read -r line; do
    now=$EPOCHREALTIME
    read -r _ user nice system idle iowait irq softirq steal _ < /proc/stat
    read -r -a stat < "/proc/$pid/stat"
    rss=0 hwm=0
    while read -r key value _; do
      case $key in VmRSS:) rss=$value ;; VmHWM:) hwm=$value ;; esac
    done < "/proc/$pid/status"
    stamp=$(date -d "${line:0:19}" +%s)
    message=${line:20}
    printf '%s %s %s %s %s %s %s %s %s %s %s %s %s %s\n' "$now" "$user" "$nice" "$system" "$idle" \
      "$iowait" "$irq" "$softirq" "$steal" "$((stat[13] + stat[14]))" "$rss" "$hwm" "$stamp" "$message"
  done || true
INNER

[[ -n "${PACE_EVENTS:-}" ]] && cp "$work/events" "$PACE_EVENTS"
analyse "$work/events"

