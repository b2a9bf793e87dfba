#!/usr/bin/env bash
# `cmake --install` into a staging directory lays out exactly the files the
# package ships: both programs in sbin, the compressed manual pages, the
# systemd unit starting the installed loadscope and the timer of the log's
# size check, the logrotate file, runlift's settings file, and the
# copyright file and compressed changelog (changelog.Debian.gz). Anything more (a test or benchmark program) is a failure.
# Usage: install_layout_test.sh BUILD_DIR SBIN_DIR MAN8_DIR UNIT_DIR
#        LOGROTATE_DIR DOC_DIR SOURCE_DIR SETTINGS_DIR  (the directories as installed)
set -euo pipefail
build_dir=$1 sbin_dir=$2 man8_dir=$3 unit_dir=$4 logrotate_dir=$5 doc_dir=$6 source_dir=$7 settings_dir=$8

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build_dir" >/dev/null

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

expected=$(printf '%s\n' \
  "$sbin_dir/loadscope" "$sbin_dir/runlift" \
  "$man8_dir/loadscope.8.gz" "$man8_dir/runlift.8.gz" \
  "$unit_dir/loadscope.service" "$unit_dir/loadscope-log.timer" "$logrotate_dir/loadscope" \
  "$settings_dir/runlift.conf" \
  "$doc_dir/copyright" "$doc_dir/changelog.Debian.gz" | sort)
installed=$(cd "$stage" && find . -not -type d | sed 's|^\.||' | sort)
if [[ "$installed" != "$expected" ]]; then
  fail "installed files differ from the expected ones (< expected, > installed):"
  diff <(echo "$expected") <(echo "$installed") || true
fi

for program in loadscope runlift; do
  [[ -x "$stage$sbin_dir/$program" ]] || fail "$sbin_dir/$program is not an executable"
done
unpacks_to() {  # unpacks_to INSTALLED_GZ SOURCE_FILE
  gzip -dc "$stage$1" 2>/dev/null | cmp -s - "$source_dir/$2" || fail "$1 does not unpack to $2"
}
unpacks_to "$man8_dir/loadscope.8.gz" man/loadscope.8
unpacks_to "$man8_dir/runlift.8.gz" man/runlift.8
unpacks_to "$doc_dir/changelog.Debian.gz" debian/changelog
cmp -s "$stage$logrotate_dir/loadscope" "$source_dir/debian/loadscope.logrotate" ||
  fail "$logrotate_dir/loadscope differs from debian/loadscope.logrotate"
cmp -s "$stage$settings_dir/runlift.conf" "$source_dir/debian/runlift.conf" ||
  fail "$settings_dir/runlift.conf differs from debian/runlift.conf"
cmp -s "$stage$doc_dir/copyright" "$source_dir/debian/copyright" ||
  fail "$doc_dir/copyright differs from debian/copyright"

exec_start=$(sed -n 's/^ExecStart=//p' "$stage$unit_dir/loadscope.service" 2>/dev/null)
[[ "$exec_start" == "$sbin_dir/loadscope" ]] ||
  fail "the unit starts '$exec_start', not the installed $sbin_dir/loadscope"

[[ $failures -eq 0 ]] && echo "ok   $(echo "$expected" | wc -l) files in place"
exit $((failures > 0))
