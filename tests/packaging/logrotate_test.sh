#!/usr/bin/env bash
# The logrotate file rotates the daemon's log while the daemon goes on writing
# through the descriptor it opened once, in append mode, and never reopens:
# after each rotation its next lines are in the live log, the earlier ones in
# the rotated copies. The file is run by logrotate itself, with the log's path
# moved into a temporary directory. The daemon's log is rotated by size as well
# (loadscope-log.timer has logrotate look every minute): above 5 MB it is
# rotated at the next look, not the next day, and however much is written
# between two looks, the log and its copies stay within the stated bound.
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
look() { logrotate --state "$work/state" "$work/loadscope.conf"; }  # the timer's run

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
gzip -dc "$log.1.gz" > "$work/unpacked" 2>/dev/null || true
expect "$work/unpacked" "second day"
gzip -dc "$log.2.gz" > "$work/unpacked" 2>/dev/null || true
expect "$work/unpacked" "first day"

# By size: a look on the day of the last rotation leaves a log of 4 MB alone
# and rotates one of 6 MB, compressing its copy at once.
head -c 4000000 /dev/zero | tr '\0' 'a' >&3
look
[[ $(stat -c %s "$log") -gt 4000000 ]] || { echo "FAIL a log of 4 MB was rotated"; failures=$((failures + 1)); }
head -c 2000000 /dev/zero | tr '\0' 'b' >&3
look
[[ $(stat -c %s "$log") -eq 0 && -f $log.1.gz && ! -e $log.1 ]] ||
  { echo "FAIL a log of 6 MB was not rotated into a compressed copy"; failures=$((failures + 1)); }

# The bound: a minute of lines that do not compress at all (6 MB, random
# letters) between looks, thirty times over, leaves the log and seven copies,
# together under 9 x (5 MB + 6 MB) minus the copy being compressed: 88 MB.
for _ in $(seq 30); do
  head -c 4500000 /dev/urandom | base64 -w 0 >&3
  look
done
copies=$(find "$work" -name 'loadscope-daemon.log.*' | wc -l)
total=$(du -cb "$log" "$log".* | tail -n 1 | cut -f 1)
echo "after 30 minutes of 6 MB: $copies copies, $total bytes on disk"
[[ $copies -eq 7 ]] || { echo "FAIL $copies copies kept, not 7"; failures=$((failures + 1)); }
[[ $total -lt 88000000 ]] || { echo "FAIL $total bytes kept"; failures=$((failures + 1)); }

# A missing log is no error.
exec 3>&-
rm -f "$log"
rotate || { echo "FAIL logrotate fails without the log"; failures=$((failures + 1)); }

[[ $failures -eq 0 ]] && echo "ok   rotated twice under a writer that never reopens the log, by size within the bound"
exit $((failures > 0))
