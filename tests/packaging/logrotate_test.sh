#!/usr/bin/env bash
# The logrotate file rotates the daemon's log while the daemon goes on writing
# through the descriptor it opened once, in append mode, and never reopens:
# after each rotation its next lines are in the live log, the earlier ones in
# the rotated copies. The file is run by logrotate itself, with the log's path
# moved into a temporary directory.
# Usage: logrotate_test.sh LOGROTATE_FILE
# Exits 77 (skipped) where logrotate is missing.
set -euo pipefail
config=$1
log_path=/var/log/loadscope-daemon.log

if ! command -v logrotate >/dev/null; then
  echo "skipped: logrotate is not installed (Debian package logrotate)"
  exit 77
fi
grep -qF "$log_path {" "$config" || { echo "$config has no entry for $log_path"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/loadscope-daemon.log
# runlift's log, rotated by the same file, moves into the directory too.
sed -e "s|$log_path|$log|" -e "s|/var/log/runlift.log|$work/runlift.log|" "$config" \
  > "$work/loadscope.conf"
grep -q "/var/log/" "$work/loadscope.conf" && { echo "a log left in /var/log"; exit 1; }
rotate() { logrotate --force --state "$work/state" "$work/loadscope.conf"; }

failures=0
expect() {  # expect FILE TEXT: FILE holds exactly the line TEXT
  local content
  content=$(cat "$1" 2>/dev/null) || content="<missing>"
  if [[ "$content" != "$2" ]]; then
    echo "FAIL ${1#"$work/"}: expected '$2', found '$content'"
    failures=$((failures + 1))
  fi
}

exec 3>>"$log"  # the daemon's standard output
echo "first day" >&3
rotate
echo "second day" >&3
rotate
echo "third day" >&3

expect "$log" "third day"
expect "$log.1" "second day"
gzip -dc "$log.2.gz" > "$work/unpacked" 2>/dev/null || true
expect "$work/unpacked" "first day"

# A missing log is no error.
exec 3>&-
rm -f "$log"
rotate || { echo "FAIL logrotate fails without the log"; failures=$((failures + 1)); }

[[ $failures -eq 0 ]] && echo "ok   rotated twice under a writer that never reopens the log"
exit $((failures > 0))
