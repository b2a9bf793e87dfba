#!/usr/bin/env bash
# Runs every fuzz target for a bounded time and prints how many inputs each
# one tried. Fails when any target finds a crash, a leak, a hang, undefined
# behaviour or a broken invariant; the input is kept under the scratch
# directory printed at the end.
#
# Usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
#
# Each target starts from its seeds (fuzz/corpus/<target>) and its regression
# inputs (fuzz/regressions/<target>), which it only reads: what it learns goes
# to a scratch corpus outside the source tree.
set -uo pipefail

build_dir=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]}
seconds=${2:-25}
source_dir=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d /tmp/fuzz-run.XXXXXX)

targets=(unserialize_fuzzer options_fuzzer process_name_fuzzer meminfo_fuzzer cpu_stat_fuzzer
         command_line_split_fuzzer quote_fuzzer format_size_fuzzer)

failed=()
summary=()
for target in "${targets[@]}"; do
  binary="$build_dir/bin/$target"
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  inputs=("$source_dir/corpus/$target")
  [[ -d "$source_dir/regressions/$target" ]] && inputs+=("$source_dir/regressions/$target")

  echo "== $target: ${seconds}s"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "${inputs[@]}" > "$work/log" 2>&1
  status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  summary+=("$(printf '%-28s %12s executions  %4ss  %s' "$target" "${executions:-?}" "$seconds" \
               "$([[ $status -eq 0 ]] && echo ok || echo FAILED)")")
  if [[ $status -ne 0 ]]; then
    failed+=("$target")
    tail -40 "$work/log"
  fi
done

echo
printf '%s\n' "${summary[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Faults found by: ${failed[*]}; logs and inputs under $scratch"
  exit 1
fi
rm -rf "$scratch"
