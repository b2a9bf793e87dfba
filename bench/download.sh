#!/usr/bin/env bash
# Archive download: DownloadFile against `curl -s -o`, both fetching the same
# 1 GiB body from a fast loopback server, several runs each. Prints the
# throughput of both (for DownloadFile: until the whole body is in the file,
# since the call itself returns at the monitor's next turn, up to a second
# later) and the peak resident memory of both, plus DownloadFile's peak at
# 256 MiB to show that memory does not grow with the file.
# Usage: bench/download.sh BUILD_DIR [RUNS]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
bin="$build/bin"
small=$((256 << 20))
large=$((1 << 30))

# Write to memory when there is room, so that the disk does not set the pace.
base=/tmp
if [[ -d /dev/shm ]] && (( $(df --output=avail -k /dev/shm | tail -1) > 3 * 1024 * 1024 )); then
  base=/dev/shm
fi
work=$(mktemp -d "$base/download-bench.XXXXXX")
server=""
cleanup() {
  rm -rf "$work"
  if [[ -n "$server" ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
}
trap cleanup EXIT

"$bin/blob_server" "$work/port" "$small" "$large" &
server=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port=$(cat "$work/port")

# Runs DownloadFile once; prints "seconds peak_kib", the seconds from just
# before the file's creation (so the HEAD request included) until the whole
# body is in the file.
run_ours() {
  local size=$1 dir="$work/ours"
  rm -rf "$dir" && mkdir -p "$dir"
  /usr/bin/time -f "%M" -o "$work/rss" \
    "$bin/download_bench" "http://127.0.0.1:$port/$size.bin" "$dir/" "$size" \
    >/dev/null 2>"$work/ours.err"
  local seconds
  seconds=$(awk '/^body_seconds/ {print $2}' "$work/ours.err")
  [[ $(stat -c %s "$dir/$size.bin") -eq $size ]] || { echo "short download" >&2; exit 1; }
  rm -rf "$dir"
  echo "$seconds $(tail -1 "$work/rss")"
}

# Runs curl once; prints "seconds peak_kib", the seconds by curl's own clock
# (its whole transfer), as DownloadFile's are by its own.
run_curl() {
  local size=$1 out="$work/curl.bin"
  rm -f "$out"
  local seconds
  seconds=$(/usr/bin/time -f "%M" -o "$work/rss" \
    curl -s -o "$out" -w '%{time_total}' "http://127.0.0.1:$port/$size.bin")
  [[ $(stat -c %s "$out") -eq $size ]] || { echo "short curl download" >&2; exit 1; }
  rm -f "$out"
  printf '%.4f %s\n' "$seconds" "$(tail -1 "$work/rss")"
}

echo "== download: 1 GiB from a loopback server into $base, $runs runs each"
printf '%-28s %10s %10s %12s\n' "tool" "seconds" "MiB/s" "peak RSS KiB"
best_ours=999999 best_curl=999999 rss_ours=0 rss_curl=0
for run in $(seq "$runs"); do
  read -r seconds rss < <(run_ours "$large")
  printf '%-28s %10s %10.0f %12s\n' "DownloadFile run $run" "$seconds" "$(awk -v s="$seconds" 'BEGIN {print 1024 / s}')" "$rss"
  best_ours=$(awk -v a="$best_ours" -v b="$seconds" 'BEGIN {print (b < a ? b : a)}')
  (( rss > rss_ours )) && rss_ours=$rss
  read -r seconds rss < <(run_curl "$large")
  printf '%-28s %10s %10.0f %12s\n' "curl -s -o run $run" "$seconds" "$(awk -v s="$seconds" 'BEGIN {print 1024 / s}')" "$rss"
  best_curl=$(awk -v a="$best_curl" -v b="$seconds" 'BEGIN {print (b < a ? b : a)}')
  (( rss > rss_curl )) && rss_curl=$rss
done
read -r _ rss_small < <(run_ours "$small")

echo "best: DownloadFile $(awk -v s="$best_ours" 'BEGIN {printf "%.0f", 1024 / s}') MiB/s," \
  "curl $(awk -v s="$best_curl" 'BEGIN {printf "%.0f", 1024 / s}') MiB/s," \
  "throughput ratio $(awk -v a="$best_ours" -v b="$best_curl" 'BEGIN {printf "%.2f", b / a}')x (target >= 0.95x)"
echo "peak RSS: DownloadFile ${rss_ours} KiB at 1 GiB, ${rss_small} KiB at 256 MiB; curl ${rss_curl} KiB at 1 GiB"
