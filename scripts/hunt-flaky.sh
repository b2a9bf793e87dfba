#!/usr/bin/env bash
# Hunts tests whose outcome depends on the machine's speed or load: runs the
# whole test suite (or the tests chosen) again and again on a few cores that
# stress-ng keeps busy all the time, in the plain and the sanitizer build, and
# prints how many runs passed in a row and which tests failed how often.
#
# Usage: scripts/hunt-flaky.sh        (`make hunt` builds first and runs it)
#
# Settings, from the environment:
#   HUNT_REPEATS   whole-suite runs per build (default 5)
#   HUNT_CORES     how many cores the tests and the load share (default 2)
#   HUNT_CPUS      which cores, as taskset takes them ("2,5", "0-1"); default
#                  the first HUNT_CORES cores this script may use
#   HUNT_JOBS      tests ctest runs at once (default HUNT_CORES)
#   HUNT_REGEX     ctest -R: only the tests it matches (default all)
#   HUNT_EXCLUDE   ctest -E: leave out the tests it matches (default none)
#   HUNT_EACH      ctest --repeat until-fail:N within each run (default 1)
#   HUNT_BUILDS    build trees to run, in turn within each round (default
#                  "build build-asan"); a tree configured with SANITIZE=ON
#                  runs with leak detection, as `make test-sanitized` does
#   HUNT_IDLE      1: the tests run at the idle scheduling class (chrt --idle
#                  0) behind a load that keeps the same cores busy for part of
#                  each slice (stress-ng --cpu N --cpu-load 70 by default). Any
#                  step of a program can then be held back for a while, which
#                  widens windows of microseconds inside one program: a test
#                  that waits for one event and asserts another fails. Full
#                  stress on other cores widens no such window. (default: the
#                  normal class behind full load)
#   HUNT_STRESS    stress-ng's load options (default "--cpu N --cpu-load 100",
#                  or 70 with HUNT_IDLE, N = number of cores), always pinned to
#                  the hunt's cores
#   HUNT_STOP      "first" ends the hunt at the first failing run (default:
#                  every run is made)
#   HUNT_TIMEOUT   ctest --timeout per test, seconds (default 900)
#   HUNT_LOG_DIR   where each run's ctest output goes (default
#                  hunt-logs/<date> under the first build tree)
#   ORVANE_DEB, ORVANE_OLD_ROOT   passed on: with them the package and systemd
#                  tests run too (`make hunt HUNT_PACKAGE=1` sets them)
#
# A run is one ctest of one build tree over the chosen tests. The summary
# gives the runs that passed, the longest streak of passing runs in a row, and
# each failing test with the number of runs it failed in. Exit status 0 when
# every run passed, 1 when any failed, 2 for a wrong setting or a missing tool.
# To try a new test hard: HUNT_REGEX=TheNewSuite HUNT_EACH=20 make hunt.
#
# stress-ng and the running suite are stopped on every way out: the end, a
# failure of the script, Ctrl-C, SIGTERM or SIGHUP.
set -uo pipefail

repeats=${HUNT_REPEATS:-5}
cores=${HUNT_CORES:-2}
jobs=${HUNT_JOBS:-$cores}
each=${HUNT_EACH:-1}
timeout=${HUNT_TIMEOUT:-900}
builds=(${HUNT_BUILDS:-build build-asan})
stop=${HUNT_STOP:-}
idle=${HUNT_IDLE:-}
[[ "$idle" == 0 ]] && idle=

die() {
  echo "hunt: $*" >&2
  exit 2
}

[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || die "HUNT_REPEATS must be a positive number: $repeats"
[[ "$cores" =~ ^[1-9][0-9]*$ ]] || die "HUNT_CORES must be a positive number: $cores"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || die "HUNT_JOBS must be a positive number: $jobs"
[[ "$each" =~ ^[1-9][0-9]*$ ]] || die "HUNT_EACH must be a positive number: $each"
command -v stress-ng > /dev/null || die "stress-ng is missing (scripts/install-deps.sh stress-ng)"
command -v taskset > /dev/null || die "taskset is missing (util-linux)"
if [[ -n "$idle" ]]; then
  chrt --idle 0 true 2> /dev/null || die "chrt --idle 0 does not work here (util-linux chrt)"
fi
for tree in "${builds[@]}"; do
  [[ -f "$tree/CTestTestfile.cmake" ]] || die "$tree is no configured build tree (make hunt builds it)"
done

# The cores: the first `cores` of those this process may run on.
allowed_cpus() {
  local list
  list=$(taskset -pc $$ | sed 's/.*: //')
  local part
  for part in ${list//,/ }; do
    if [[ "$part" == *-* ]]; then
      seq "${part%-*}" "${part#*-}"
    else
      echo "$part"
    fi
  done
}
if [[ -n "${HUNT_CPUS:-}" ]]; then
  cpus=$HUNT_CPUS
else
  mapfile -t available < <(allowed_cpus)
  ((${#available[@]} >= cores)) || die "only ${#available[@]} cores available, HUNT_CORES=$cores"
  cpus=$(IFS=,; echo "${available[*]:0:cores}")
fi
cpu_count=$(taskset -c "$cpus" nproc) || die "taskset refuses the cores $cpus"
stress_options=(${HUNT_STRESS:---cpu $cpu_count --cpu-load $([[ -n "$idle" ]] && echo 70 || echo 100)})
# The tests' scheduling: the idle class with HUNT_IDLE.
scheduling=()
[[ -n "$idle" ]] && scheduling=(chrt --idle 0)

log_dir=${HUNT_LOG_DIR:-${builds[0]}/hunt-logs/$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$log_dir" || die "cannot make $log_dir"
log_dir=$(cd "$log_dir" && pwd)

# The load: stress-ng in a process group of its own, ended with the group.
stress_group=
stop_load() {
  if [[ -n "$stress_group" ]]; then
    kill -TERM -- "-$stress_group" 2> /dev/null
    wait "$stress_group" 2> /dev/null
    stress_group=
  fi
}
# The running suite: ctest in a process group of its own too, waited for in
# the background so that a signal to this script is handled at once.
suite_group=
stop_suite() {
  if [[ -n "$suite_group" ]]; then
    kill -TERM -- "-$suite_group" 2> /dev/null
    wait "$suite_group" 2> /dev/null
    suite_group=
  fi
}
stop_all() {
  stop_suite
  stop_load
}
trap stop_all EXIT
trap 'stop_all; echo "hunt: interrupted" >&2; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all; exit 129' HUP

setsid taskset -c "$cpus" stress-ng "${stress_options[@]}" --taskset "$cpus" --timeout 0 \
  > "$log_dir/stress-ng.log" 2>&1 &
stress_group=$!
sleep 1  # not a test's wait: stress-ng's workers start before the first run
kill -0 "$stress_group" 2> /dev/null || die "stress-ng did not start: $(cat "$log_dir/stress-ng.log")"

echo "hunt: ${repeats} run(s) of ${builds[*]} on cores $cpus (ctest -j $jobs), load: stress-ng ${stress_options[*]}${idle:+, tests at the idle scheduling class}"
echo "hunt: tests: ${HUNT_REGEX:-all}${HUNT_EXCLUDE:+, except $HUNT_EXCLUDE}; package tests: $([[ -n "${ORVANE_DEB:-}" ]] && echo "${ORVANE_DEB##*/}" || echo "skipped (no ORVANE_DEB)")"
echo "hunt: logs in $log_dir"

filter=()
[[ -n "${HUNT_REGEX:-}" ]] && filter+=(-R "$HUNT_REGEX")
[[ -n "${HUNT_EXCLUDE:-}" ]] && filter+=(-E "$HUNT_EXCLUDE")

declare -A failures=()  # "<build>: <test>" -> runs it failed in
runs=0
passed=0
streak=0
best_streak=0
started=$SECONDS

sanitized() {
  grep -q '^SANITIZE:BOOL=ON' "$1/CMakeCache.txt" 2> /dev/null
}

# One run of ctest in `tree`; returns its status and records the failed tests.
run_suite() {
  local tree=$1 log=$2
  local env=()
  sanitized "$tree" && env=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)
  rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
  (cd "$tree" && exec env "${env[@]}" setsid taskset -c "$cpus" "${scheduling[@]}" ctest --output-on-failure \
    --no-tests=error -j "$jobs" --timeout "$timeout" --repeat "until-fail:$each" \
    "${filter[@]}") > "$log" 2>&1 &
  suite_group=$!
  wait "$suite_group"
  local status=$?
  suite_group=
  if ((status != 0)); then
    local failed=0 line
    if [[ -f "$tree/Testing/Temporary/LastTestsFailed.log" ]]; then
      while IFS= read -r line; do
        failures["$tree: ${line#*:}"]=$((${failures["$tree: ${line#*:}"]:-0} + 1))
        failed=1
      done < "$tree/Testing/Temporary/LastTestsFailed.log"
    fi
    ((failed)) || failures["$tree: (ctest itself, see $log)"]=$((${failures["$tree: (ctest itself, see $log)"]:-0} + 1))
  fi
  return $status
}

for ((round = 1; round <= repeats; ++round)); do
  for tree in "${builds[@]}"; do
    log="$log_dir/run-$round-${tree//\//_}.log"
    begin=$SECONDS
    if run_suite "$tree" "$log"; then
      ((++passed, ++streak))
      ((streak > best_streak)) && best_streak=$streak
      verdict=passed
    else
      streak=0
      verdict="FAILED ($(grep -c . "$tree/Testing/Temporary/LastTestsFailed.log" 2> /dev/null || echo '?') test(s))"
    fi
    ((++runs))
    summary_line=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
    echo "hunt: run $round/$repeats $tree: $verdict in $((SECONDS - begin)) s; ${summary_line:-no ctest summary}"
    if [[ "$verdict" != passed && "$stop" == first ]]; then
      round=$repeats
      break
    fi
  done
done

stop_load
echo
echo "hunt summary: $passed of $runs runs passed under load in $((SECONDS - started)) s;" \
  "longest streak $best_streak, the last $streak in a row"
if ((${#failures[@]} == 0)); then
  echo "hunt summary: no test failed"
  exit 0
fi
echo "hunt summary: failing tests (runs failed in):"
for name in "${!failures[@]}"; do
  printf '  %3d  %s\n' "${failures[$name]}" "$name"
done | sort -rn
echo "hunt summary: outputs in $log_dir"
exit 1
