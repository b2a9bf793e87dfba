#!/usr/bin/env bash
# One history update at 10^4, 10^5 and 10^6 entries: loadscope's update next to
# PHP's unserialize + ksort(SORT_STRING) + serialize round trip on the same file.
set -euo pipefail
build_dir=$1
here=$(dirname "$(realpath "$0")")
driver="$build_dir/bin/history_update_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-9s %12s %12s %8s %14s %14s\n' entries "ours ms" "php ms" ratio "ours peak KiB" "php peak KiB"
previous=""
for entries in 10000 100000 1000000; do
  rounds=$(( entries >= 1000000 ? 5 : 20 ))
  "$driver" make "$work/ours" "$entries"
  cp "$work/ours" "$work/php"
  ours=$(/usr/bin/time -f %M -o "$work/ours.mem" "$driver" update "$work/ours" "$rounds")
  php=$(/usr/bin/time -f %M -o "$work/php.mem" php -d memory_limit=-1 "$here/history_update.php" "$work/php" "$rounds")
  ratio=$(awk -v a="$ours" -v b="$php" 'BEGIN { printf "%.2f", a / b }')
  printf '%-9s %12s %12s %8s %14s %14s\n' "$entries" "$ours" "$php" "$ratio" \
    "$(tail -1 "$work/ours.mem")" "$(tail -1 "$work/php.mem")"
  if [[ -n "$previous" ]]; then
    growth=$(awk -v a="$ours" -v b="$previous" 'BEGIN { printf "%.1f", a / b }')
    echo "          growth for 10x the entries: ${growth}x"
  fi
  previous=$ours
  cmp -s <(php -r "echo serialize(array_values(unserialize(file_get_contents('$work/ours'))));") \
         <(php -r "echo serialize(array_values(unserialize(file_get_contents('$work/php'))));") \
    || echo "          (files differ: check the benchmark)"
done
