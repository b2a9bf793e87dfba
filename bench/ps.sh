#!/usr/bin/env bash
# The process memory report in table mode against procps `ps -e -o rss=,args=`,
# both over the live process table with extra processes running: median wall
# time of several alternating runs each, their ratio, and peak resident memory.
# Usage: bench/ps.sh [build dir]   (PS_BENCH_PROCESSES, PS_BENCH_RUNS to change)
set -euo pipefail

build_dir=${1:-build}
report="$build_dir/bin/process_report_bench"
extra=${PS_BENCH_PROCESSES:-5000}
runs=${PS_BENCH_RUNS:-7}
for program in "$report" "$build_dir/bin/process_crowd"; do
  [[ -x "$program" ]] || { echo "ps.sh: $program is not built" >&2; exit 1; }
done

# The crowd of extra processes ends with its parent, which this script stops
# when it ends in any way (and which stops by itself after ten minutes).
crowd_pid=
work=$(mktemp -d)
finish() {
  if [[ -n "$crowd_pid" ]]; then
    kill "$crowd_pid" 2>/dev/null || true
    wait "$crowd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

echo "ps benchmark: starting $extra extra processes"
"$build_dir/bin/process_crowd" "$extra" > "$work/ready" &
crowd_pid=$!
until grep -q ready "$work/ready" 2>/dev/null; do
  kill -0 "$crowd_pid" 2>/dev/null || { echo "ps.sh: process_crowd ended early" >&2; exit 1; }
  sleep 0.2
done
processes=$(ls /proc | grep -c '^[0-9]*$')

# Wall time of one run in microseconds.
time_us() {
  local start=$EPOCHREALTIME
  "$@" > /dev/null
  local end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

report_times=()
ps_times=()
for ((run = 0; run < runs; run++)); do
  report_times+=("$(time_us "$report")")
  ps_times+=("$(time_us ps -e -o rss=,args=)")
done
report_median=$(printf '%s\n' "${report_times[@]}" | median)
ps_median=$(printf '%s\n' "${ps_times[@]}" | median)

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -n 1; }
report_peak=$(peak_kb "$report")
ps_peak=$(peak_kb ps -e -o rss=,args=)

awk -v n="$processes" -v r="$report_median" -v p="$ps_median" -v rp="$report_peak" -v pp="$ps_peak" -v runs="$runs" 'BEGIN {
  printf "processes listed: %d (median of %d runs each)\n", n, runs
  printf "%-28s %10s %12s %12s\n", "", "time (ms)", "us/process", "peak (kB)"
  printf "%-28s %10.1f %12.1f %12d\n", "loadscope table mode", r / 1000, r / n, rp
  printf "%-28s %10.1f %12.1f %12d\n", "ps -e -o rss=,args=", p / 1000, p / n, pp
  printf "ratio loadscope / ps: %.2fx (target at most 0.5x)\n", r / p
}'
