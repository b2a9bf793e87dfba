#!/usr/bin/env bash
# What one `loadscope -run` costs on histories of another form than its own
# (decoded whole, then rewritten in its own form), side by side with the own
# form at a year and with PHP's round trip on the same files:
#  - "php year": a year of samples as PHP writes such an array (integer keys);
#  - "one key": `i:0;N;` over and over, 16 MiB;
#  - "distinct": `i:<k>;N;` with distinct keys, the smallest pairs;
#  - "double keys": `d:<k>e0;N;`, each key written out in plain decimal;
#  - "nested one": `i:7;N;` 5,000,000 times inside a nested array, then a
#    second entry (30 MB);
#  - "nested keys": `i:<k>;N;` with 5,000,000 distinct keys inside a nested
#    array (59 MB);
#  - "nested bools": `s:1:"k";b:1;` 3,000,000 times inside a nested array
#    (36 MB).
# Files whose decoding would hold more than their budget (the file's size
# plus 4 MiB) count as undecodable: their cost is that of finding so, and
# what is written is one entry.
# Both histories hold the file; CPU is per MiB read (both files), peak is the
# peak resident memory of the process (one file is decoded at a time), as a
# multiple of one file's size; "written" is the new file's size over the old
# one's. `loadscope -run` runs inside a throwaway root (the build's
# throwaway_root: an overlay over /) where /etc/orvanesuite/ is this
# benchmark's own directory.
#
# Usage: bench/history_foreign.sh BUILD_DIR
set -euo pipefail
build_dir=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{files,data,php}

php -d memory_limit=-1 -r '
  [$_, $dir] = $argv;
  $a = [];
  for ($i = 1; $i <= 3153600; $i++) $a[$i] = sprintf("%.1f", ($i * 37 % 1001) / 10);
  file_put_contents("$dir/php year", serialize($a));
  $n = intdiv(16 * 1024 * 1024, 6);
  file_put_contents("$dir/one key", "a:$n:{" . str_repeat("i:0;N;", $n) . "}");
  $f = fopen("$dir/distinct", "w"); $n = 1700000; fwrite($f, "a:$n:{");
  for ($i = 1; $i <= $n; $i++) fwrite($f, "i:$i;N;");
  fwrite($f, "}");
  $f = fopen("$dir/double keys", "w"); $n = 1000000; fwrite($f, "a:$n:{");
  for ($i = 1; $i <= $n; $i++) fwrite($f, "d:${i}e0;N;");
  fwrite($f, "}");
  file_put_contents("$dir/nested one",
    "a:2:{i:1;a:5000000:{" . str_repeat("i:7;N;", 5000000) . "}i:2;s:1:\"x\";}");
  $f = fopen("$dir/nested keys", "w"); $n = 5000000; fwrite($f, "a:1:{i:1;a:$n:{");
  for ($i = 1; $i <= $n; $i++) fwrite($f, "i:$i;N;");
  fwrite($f, "}}");
  file_put_contents("$dir/nested bools",
    "a:1:{i:1;a:3000000:{" . str_repeat("s:1:\"k\";b:1;", 3000000) . "}}");
' "$work/files"
"$build_dir/bin/history_update_bench" make "$work/files/own year" 3153600 cpu

# Inside the root, the build tree and this directory read-only and the
# benchmark's directories writable, all at their own paths.
"$build_dir/bin/throwaway_root" --read-only "$build_dir" --read-only "$here" \
  --read-only "$work/files" --bind "$work/data" --bind "$work/php" \
  --bind "$work/data:/etc/orvanesuite" "$work/root" \
  chroot "$work/root/merged" bash -s "$work" "$build_dir" "$here" <<'INNER'
set -euo pipefail
work=$1 build_dir=$2 here=$3
driver="$build_dir/bin/history_update_bench"
data="$work/data"

# The median of the driver's "<cpu ms> <peak KiB> ..." lines, by CPU time.
median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
runs=5
ours() {
  for _ in $(seq "$runs"); do
    for f in DASHBOARD_CPU_MAP DASHBOARD_CPU_MEM; do cp "$1" "$data/$f"; done
    sync
    "$driver" measure "$build_dir/bin/loadscope" -run
  done | median
}
php_round_trip() {
  for _ in $(seq 3); do
    cp "$1" "$work/php/a"; cp "$1" "$work/php/b"; sync
    "$driver" measure php -d memory_limit=-1 "$here/history_update.php" "$work/php/a" "$work/php/b"
  done | median
}
per_mib() { awk -v ms="$1" -v bytes="$2" 'BEGIN { printf "%.2f", ms / (2 * bytes / 1048576) }'; }
times() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-12s %7s | %8s %8s %8s %7s %7s %7s | %8s %9s\n' file MiB "-run ms" "ms/MiB" "x own" \
  "peak" "x file" written "php ms" "php peak"
own_per_mib=""
for name in "own year" "php year" "one key" "distinct" "double keys" "nested one" "nested keys" \
  "nested bools"; do
  file="$work/files/$name"
  bytes=$(stat -c %s "$file")
  read -r cpu peak _ < <(ours "$file")
  written=$(stat -c %s "$data/DASHBOARD_CPU_MAP")
  read -r php php_peak _ < <(php_round_trip "$file")
  rate=$(per_mib "$cpu" "$bytes")
  [[ -z "$own_per_mib" ]] && own_per_mib=$rate
  printf '%-12s %7.1f | %8s %8s %8s %6.1fM %7s %7s | %8s %8.0fM\n' "$name" \
    "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$cpu" "$rate" "$(times "$rate" "$own_per_mib")" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$(times "$((peak * 1024))" "$bytes")" \
    "$(times "$written" "$bytes")" "$php" "$(awk -v k="$php_peak" 'BEGIN { print k / 1024 }')"
done
INNER
