# shellcheck shell=bash disable=SC2034
# Sourced by the tests of the package checks (check_portability_test.sh,
# licence_checks_test.sh): the built package ($ORVANE_DEB, the test exits 77,
# skipped, without it) unpacked under $work/original, and
#   repacked NAME CHANGE   the package with CHANGE run in a copy of its
#                          unpacked tree, packed again; prints its path
#   expect NAME EXPECTED COMMAND...
#                          runs a check; EXPECTED "" means it must pass,
#                          otherwise it must fail saying EXPECTED. A miss
#                          prints the check's output and sets $failed to 1.
# The test ends with `exit "$failed"`.
if [[ -z "${ORVANE_DEB:-}" || ! -f "$ORVANE_DEB" ]]; then
  echo "skipped: ORVANE_DEB names no package (make test sets it after make deb)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --raw-extract "$ORVANE_DEB" "$work/original"
failed=0

repacked() {
  rm -rf "$work/changed" "$work/$1.deb"
  cp -a "$work/original" "$work/changed"
  (cd "$work/changed" && eval "$2")
  dpkg-deb --root-owner-group -Znone --build "$work/changed" "$work/$1.deb" >/dev/null
  echo "$work/$1.deb"
}

expect() {
  local name=$1 expected=$2 status=0 output
  shift 2
  output=$("$@" 2>&1) || status=$?
  if [[ -z "$expected" ]]; then
    if [[ $status -ne 0 ]]; then
      echo "FAIL $name: the check fails what it should pass:"
      echo "$output"
      failed=1
    else
      echo "ok   $name: passes"
    fi
  elif [[ $status -eq 0 || "$output" != *"$expected"* ]]; then
    echo "FAIL $name: status $status, expected a failure saying \"$expected\":"
    echo "$output"
    failed=1
  else
    echo "ok   $name: $(grep -F -m1 "$expected" <<<"$output")"
  fi
}
