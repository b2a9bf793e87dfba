#!/usr/bin/env bash
# One history update at 10^4, 10^5 and 10^6 entries: loadscope's update next to
# PHP's unserialize + ksort(SORT_STRING) + serialize round trip on the same file.
# "ours ms" repeats the update in one process, as the daemon does every ten
# seconds (the allocator reuses memory between rounds); "fresh ms" runs each
# update in a new process, as `loadscope -run` does.
set -euo pipefail
build_dir=$1
here=$(dirname "$(realpath "$0")")
driver="$build_dir/bin/history_update_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-9s %10s %10s %10s %8s %14s %14s\n' entries "ours ms" "fresh ms" "php ms" ratio "ours peak KiB" "php peak KiB"
previous=""
for entries in 10000 100000 1000000; do
  rounds=$(( entries >= 1000000 ? 5 : 20 ))
  "$driver" make "$work/ours" "$entries"
  cp "$work/ours" "$work/php"
  cp "$work/ours" "$work/fresh"
  ours=$(/usr/bin/time -f %M -o "$work/ours.mem" "$driver" update "$work/ours" "$rounds")
  php=$(/usr/bin/time -f %M -o "$work/php.mem" php -d memory_limit=-1 "$here/history_update.php" "$work/php" "$rounds")
  fresh=$(for _ in 1 2 3 4 5; do "$driver" update "$work/fresh" 1; done | sort -n | sed -n 3p)
  ratio=$(awk -v a="$ours" -v b="$php" 'BEGIN { printf "%.2f", a / b }')
  printf '%-9s %10s %10s %10s %8s %14s %14s\n' "$entries" "$ours" "$fresh" "$php" "$ratio" \
    "$(tail -1 "$work/ours.mem")" "$(tail -1 "$work/php.mem")"
  if [[ -n "$previous" ]]; then
    growth=$(awk -v a="$ours" -v b="$previous" 'BEGIN { printf "%.1f", a / b }')
    fresh_growth=$(awk -v a="$fresh" -v b="$previous_fresh" 'BEGIN { printf "%.1f", a / b }')
    echo "          growth for 10x the entries: ${growth}x in one process, ${fresh_growth}x fresh"
  fi
  previous=$ours previous_fresh=$fresh
  cmp -s <(php -r "echo serialize(array_values(unserialize(file_get_contents('$work/ours'))));") \
         <(php -r "echo serialize(array_values(unserialize(file_get_contents('$work/php'))));") \
    || echo "          (files differ: check the benchmark)"
done
