#!/usr/bin/env bash
# The daemon's cost per sample as its histories grow: a week, a month and a
# year of samples (60480, 259200 and 3153600 entries per history), side by
# side on the file system of the temporary directory (ext4, say) and on an
# XFS image with reflink mounted through a loop device, where a new history
# shares the blocks the update did not move with the old one.
# Samples are taken as the daemon takes them (ParseSystem in one long-lived
# process, bench/history_update_bench.cc), with the dashboard files in a
# directory of this benchmark's own. For each size and file system: the
# first sample's CPU time and bytes written (it reads both histories), then
# the medians of the later ones (the histories are the ones the process
# wrote: not read again). Bytes written are write_bytes of /proc/PID/io:
# what the process sent towards the disk, the two new histories and the
# two current-value files. The bound on days (LOADSCOPE_HISTORY_DAYS) keeps
# a history at these sizes at most.
#
# Usage: bench/daemon_year.sh BUILD_DIR
# DAEMON_SIZES overrides the sizes; SAMPLES the samples per run (at least 2).
set -euo pipefail
build_dir=$(realpath "$1")
sizes=${DAEMON_SIZES:-60480 259200 3153600}
samples=${SAMPLES:-7}
driver="$build_dir/bin/history_update_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{host,xfs,made}

unshare -m bash -s "$work" "$driver" "$sizes" "$samples" <<'INNER'
set -euo pipefail
work=$1 driver=$2 sizes=$3 samples=$4
mount --make-rprivate /
xfs=""
if ! command -v mkfs.xfs >/dev/null; then
  echo "(no mkfs.xfs: the XFS column is left out; apt-get install xfsprogs)"
elif truncate -s 2G "$work/xfs.img" && mkfs.xfs -q -m reflink=1 "$work/xfs.img" &&
     mount -o loop "$work/xfs.img" "$work/xfs" 2>/dev/null; then
  xfs="$work/xfs"
  trap 'umount "$work/xfs"' EXIT
else
  echo "(the XFS image could not be mounted: the XFS column is left out)"
fi
host_type=$(findmnt -no FSTYPE -T "$work/host" 2>/dev/null || stat -f -c %T "$work/host")
mib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
# One row: the size, then for each file system the first sample and the later ones.
printf '%-8s %7s | %-28s | %-28s\n' "" "" "$host_type" "${xfs:+xfs, reflink}"
printf '%-8s %7s | %6s %8s %5s %7s | %6s %8s %5s %7s\n' entries "MB" \
  "1st ms" "1st MiB" "ms" "MiB" "1st ms" "1st MiB" "ms" "MiB"
for entries in $sizes; do
  "$driver" make "$work/made/DASHBOARD_CPU_MAP" "$entries" cpu
  "$driver" make "$work/made/DASHBOARD_CPU_MEM" "$entries" memory
  megabytes=$(du -cb "$work/made/DASHBOARD_CPU_MAP" "$work/made/DASHBOARD_CPU_MEM" |
              awk 'END { printf "%.1f", $1 / 1e6 }')
  row=$(printf '%-8s %7s' "$entries" "$megabytes")
  for directory in "$work/host" ${xfs:+"$xfs"}; do
    rm -f "$directory"/DASHBOARD_*
    cp "$work/made"/DASHBOARD_* "$directory"/
    sync
    read -r first_ms first_bytes ms bytes < <("$driver" sample-io "$directory" "$samples" 2>/dev/null)
    row+=$(printf ' | %6s %8s %5s %7s' "$first_ms" "$(mib "$first_bytes")" "$ms" "$(mib "$bytes")")
  done
  echo "$row"
done
INNER
