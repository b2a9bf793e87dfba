#!/usr/bin/env bash
# The archive check (SHA-256 of a file and comparison with the expected
# digest) beside `openssl dgst -sha256` on the same 1 GiB file in the page
# cache: throughput of each (median of several runs, run alternately), their
# ratio and the peak resident memory of each.
# Usage: bench/sha256.sh BUILD_DIR   (SHA256_BENCH_MIB, SHA256_BENCH_RUNS override size and runs)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
"$here/../scripts/install-deps.sh" openssl
checker=$build/bin/sha256_bench
size_mib=${SHA256_BENCH_MIB:-1024}
runs=${SHA256_BENCH_RUNS:-7}
[[ -x $checker ]] || { echo "missing $checker: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/archive.tar.gz
head -c "${size_mib}M" /dev/urandom > "$file"
cat "$file" > /dev/null  # into the page cache, so both read from memory

expected=$(openssl dgst -sha256 -r "$file" | cut -c1-64)

# Runs "$@" once; appends the elapsed seconds to $1 and the peak RSS (KiB) to $2.
measure() {
  local times=$1 rss=$2
  shift 2
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" > /dev/null
  end=$(date +%s%N)
  echo "$(( end - start ))" >> "$times"
  cat "$work/rss" >> "$rss"
}

for (( i = 0; i < runs; i++ )); do
  measure "$work/ours.t" "$work/ours.m" "$checker" "$file" "$expected"
  measure "$work/openssl.t" "$work/openssl.m" openssl dgst -sha256 "$file"
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
max() { sort -n "$1" | tail -n 1; }

ours_ns=$(median "$work/ours.t")
openssl_ns=$(median "$work/openssl.t")
awk -v mib="$size_mib" -v runs="$runs" -v a="$ours_ns" -v b="$openssl_ns" \
    -v am="$(max "$work/ours.m")" -v bm="$(max "$work/openssl.m")" 'BEGIN {
  ta = mib / (a / 1e9); tb = mib / (b / 1e9)
  printf "sha256: archive check on a %d MiB file (page cache), median of %d runs\n", mib, runs
  printf "  runlift archive check   %8.1f MiB/s   %6.3f s   peak RSS %6.1f MiB\n", ta, a / 1e9, am / 1024
  printf "  openssl dgst -sha256    %8.1f MiB/s   %6.3f s   peak RSS %6.1f MiB\n", tb, b / 1e9, bm / 1024
  printf "  throughput ratio (runlift / openssl): %.3f   (target >= 0.95)\n", ta / tb
}'
