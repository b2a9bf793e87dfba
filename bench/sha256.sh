#!/usr/bin/env bash
# The archive check (runlift's SHA-256 of the file through OpenSSL's libcrypto
# and its comparison with the expected digest) beside `openssl dgst -sha256`
# on the same 1 GiB file in the page cache, on the host and inside the old
# build root (Debian 11, OpenSSL 1.1; scripts/old-root.sh), with the drivers
# built in that root. For each: the median wall-clock and CPU time of several
# runs, ours and openssl's taken in turn, their ratios and the peak resident
# memory of each. The goal is the wall-clock ratio; on a busy machine the CPU
# time says how much of the wait was the work itself.
# Usage: bench/sha256.sh BUILD_DIR   (SHA256_BENCH_MIB, SHA256_BENCH_RUNS override size and runs)
# The form that measures where it runs, used by the first for each system:
#        bench/sha256.sh --here BUILD_DIR FILE EXPECTED_SHA256 RUNS
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
highest() { sort -n | tail -n 1; }

# Prints one line: our median wall-clock and CPU ns and peak KiB, the same
# of openssl, then the Debian version, the OpenSSL version and the libcrypto
# soname that the check used.
measure_here() {
  local build=$1 file=$2 expected=$3 runs=$4
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  cat "$file" > /dev/null  # into the page cache, so both read from memory
  for (( i = 0; i < runs; i++ )); do
    "$build/bin/run_measured" "$build/bin/sha256_bench" "$file" "$expected" >> "$scratch/ours"
    "$build/bin/run_measured" openssl dgst -sha256 "$file" >> "$scratch/openssl"
  done
  local tool
  for tool in ours openssl; do
    printf '%s %s %s ' "$(cut -d' ' -f1 "$scratch/$tool" | median)" \
      "$(cut -d' ' -f2 "$scratch/$tool" | median)" "$(cut -d' ' -f3 "$scratch/$tool" | highest)"
  done
  echo "$(cat /etc/debian_version) $(openssl version | awk '{ print $2 }')" \
    "$("$build/bin/sha256_bench" -libcrypto)"
}

if [[ "${1:-}" == --here ]]; then
  measure_here "$2" "$3" "$4" "$5"
  exit
fi

build=$(cd "${1:-build}" && pwd)
"$here/../scripts/install-deps.sh" openssl
size_mib=${SHA256_BENCH_MIB:-1024}
runs=${SHA256_BENCH_RUNS:-7}
for driver in sha256_bench run_measured; do
  [[ -x $build/bin/$driver ]] || { echo "missing $build/bin/$driver: build first" >&2; exit 1; }
done

# In the build directory, which the old root sees as /build.
work=$(mktemp -d "$build/sha256-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/archive.tar.gz
head -c "${size_mib}M" /dev/urandom > "$file"
expected=$(openssl dgst -sha256 -r "$file" | cut -c1-64)

host=$("$here/sha256.sh" --here "$build" "$file" "$expected" "$runs")
old_root=$("$here/../scripts/old-root.sh" run "$here/.." "$build" /bin/bash /src/bench/sha256.sh \
  --here /build "/build/${file#"$build"/}" "$expected" "$runs")

printf 'sha256: archive check on a %d MiB file (page cache), median of %d runs taken in turn\n' \
  "$size_mib" "$runs"
printf '%s host\n%s old-root\n' "$host" "$old_root" | awk -v mib="$size_mib" '
  function row(where, debian, tool, ns, cpu_ns, kib) {
    printf "  %-8s Debian %-6s %-28s %6.3f s %7.1f MiB/s   CPU %6.3f s   peak RSS %5.1f MiB\n",
      where, debian, tool, ns / 1e9, mib / (ns / 1e9), cpu_ns / 1e9, kib / 1024
  }
  { row($10, $7, "runlift (" $9 ")", $1, $2, $3)
    row($10, $7, "openssl dgst " $8, $4, $5, $6)
    printf "  %-8s time ratio (runlift / openssl dgst) %.3f, CPU time ratio %.3f\n", $10, $1 / $4, $2 / $5 }'
echo "  goal: time ratio <= 0.85 on both"
