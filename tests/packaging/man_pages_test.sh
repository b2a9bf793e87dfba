#!/usr/bin/env bash
# Every manual page under the given directory renders with groff's man macros
# and all warnings on, without a single warning.
# Usage: man_pages_test.sh MAN_DIR
set -euo pipefail
man_dir=$1

pages=("$man_dir"/*.[1-9])
[[ -e "${pages[0]}" ]] || { echo "no manual pages in $man_dir"; exit 1; }

failed=0
for page in "${pages[@]}"; do
  if ! warnings=$(groff -man -ww -z "$page" 2>&1) || [[ -n "$warnings" ]]; then
    echo "FAIL $(basename "$page"):"
    echo "$warnings"
    failed=1
  else
    echo "ok   $(basename "$page")"
  fi
done
exit "$failed"
