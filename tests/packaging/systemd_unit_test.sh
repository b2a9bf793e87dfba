#!/usr/bin/env bash
# systemd-analyze verify accepts loadscope.service without a word, and
# systemd-analyze security rates its sandbox at most 2.5 (a lower figure is
# more confined; an unconfigured service rates 9.6). The unit names the
# installed program and manual page, which need not be installed on this
# machine, so the checks run on a copy that starts the built program, with the
# manual pages looked up in the source tree. The rating and the items still
# exposed are written to REPORT_FILE, which `make test` prints.
# Usage: systemd_unit_test.sh UNIT_FILE BUILT_LOADSCOPE MAN_DIR REPORT_FILE
# Exits 77 (skipped) where systemd-analyze is missing.
set -euo pipefail
unit=$1
program=$2
man_dir=$3
report_file=$4
highest_exposure=2.5

if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi

grep -q '^ExecStart=/' "$unit" || { echo "no absolute ExecStart in $unit"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the program, at a path without spaces (the build tree's may hold
# some, which a unit's command line would split).
cp "$program" "$work/loadscope"
sed "s|^ExecStart=[^ ]*|ExecStart=$work/loadscope|" "$unit" > "$work/loadscope.service"
mkdir -p "$work/man/man8"
cp "$man_dir"/*.8 "$work/man/man8/"

# verify reports unknown keys and values it cannot parse as warnings while
# still exiting 0, so any output counts as a failure.
if ! output=$(MANPATH="$work/man" systemd-analyze verify "$work/loadscope.service" 2>&1) || [[ -n "$output" ]]; then
  echo "systemd-analyze verify complains about $unit:"
  echo "$output"
  exit 1
fi

# The rating of the unit file itself (--offline, no running manager needed),
# by this machine's systemd.
if ! analysis=$(systemd-analyze security --offline=true --no-pager "$work/loadscope.service" 2>&1); then
  echo "systemd-analyze security cannot rate $unit:"
  echo "$analysis"
  exit 1
fi
score=$(sed -n 's/.*Overall exposure level for loadscope.service: \([0-9.]*\).*/\1/p' <<<"$analysis")
[[ -n "$score" ]] || { echo "no overall exposure level in:"; echo "$analysis"; exit 1; }
{
  echo "loadscope.service sandbox: systemd-analyze security $score (systemd $(systemd-analyze --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p'); at most $highest_exposure wanted)"
  echo "still exposed:"
  grep '^✗' <<<"$analysis" | sed -E 's/^✗ +//; s/ {2,}/ | /g; s/^/  /'
} | tee "$report_file"
if awk -v score="$score" -v limit="$highest_exposure" 'BEGIN { exit !(score > limit) }'; then
  echo "FAIL exposure $score is above $highest_exposure"
  exit 1
fi
echo "ok   $(basename "$unit")"
