#!/usr/bin/env bash
# systemd-analyze verify accepts loadscope.service without a word. The unit
# names the installed program and manual page, which need not be installed on
# this machine, so the check runs on a copy that starts the built program,
# with the manual pages looked up in the source tree.
# Usage: systemd_unit_test.sh UNIT_FILE BUILT_LOADSCOPE MAN_DIR
# Exits 77 (skipped) where systemd-analyze is missing.
set -euo pipefail
unit=$1
program=$2
man_dir=$3

if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi

grep -q '^ExecStart=/' "$unit" || { echo "no absolute ExecStart in $unit"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=[^ ]*|ExecStart=$program|" "$unit" > "$work/loadscope.service"
mkdir -p "$work/man/man8"
cp "$man_dir"/*.8 "$work/man/man8/"

# verify reports unknown keys and values it cannot parse as warnings while
# still exiting 0, so any output counts as a failure.
if ! output=$(MANPATH="$work/man" systemd-analyze verify "$work/loadscope.service" 2>&1) || [[ -n "$output" ]]; then
  echo "systemd-analyze verify complains about $unit:"
  echo "$output"
  exit 1
fi
echo "ok   $(basename "$unit")"
