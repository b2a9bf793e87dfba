#!/usr/bin/env bash
# `make build` runs scripts/install-deps.sh before every build: it calls
# apt-get only when a package is missing, and then for the missing ones alone,
# with no terminal to ask (standard input /dev/null), through sudo unless it
# runs as root. dpkg-query, apt-get, sudo and id are stand-ins on PATH that
# read a package table and log their calls; nothing is installed.
# Usage: install_deps_test.sh INSTALL_DEPS_SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

mkdir "$work/bin"
# dpkg-query -W -f FORMAT PACKAGE...: the table's lines are "<want> <state> <package>".
cat > "$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
[[ $1 == -W ]] || exit 2
format=${2#-f=}
shift 2
status=0
for name in "$@"; do
  line=$(grep -E "^[a-z]+ [a-z-]+ ${name//+/\\+}\$" "$STUB_TABLE") || {
    echo "dpkg-query: no packages found matching $name" >&2
    status=1
    continue
  }
  read -r want state _ <<<"$line"
  out=${format//'${Status}'/"$want ok $state"}
  out=${out//'${db:Status-Status}'/$state}
  printf '%b' "${out//'${Package}'/$name}"
done
exit $status
EOF
cat > "$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $* <$(readlink /proc/self/fd/0) ${SUDO_MARK:-}" >> "$STUB_LOG"
EOF
cat > "$work/bin/sudo" <<'EOF'
#!/usr/bin/env bash
SUDO_MARK=sudo exec "$@"
EOF
cat > "$work/bin/id" <<'EOF'
#!/usr/bin/env bash
echo "$STUB_UID"
EOF
chmod +x "$work/bin"/*
export PATH="$work/bin:$PATH" STUB_TABLE=$work/table STUB_LOG=$work/log

# The packages the script always wants, every one installed; `extra` is asked for too.
installed_table() {
  for package in cmake make g++ pkg-config libgtest-dev libre2-dev libutf8proc-dev \
                 libcurl4-openssl-dev libdouble-conversion-dev php-cli util-linux procps \
                 groff-base logrotate systemd e2fsprogs xfsprogs extra; do
    echo "install installed $package"
  done
}

# run NAME UID TABLE_EDIT EXPECTED_LOG [EXTRA...]: the script's calls of apt-get.
run() {
  local name=$1 uid=$2 edit=$3 expected=$4
  shift 4
  installed_table | sed -E "$edit" > "$work/table"
  : > "$work/log"
  STUB_UID=$uid "$script" "$@" > "$work/out" 2>&1 || fail "$name: the script failed: $(cat "$work/out")"
  if [[ $(cat "$work/log") != "$expected" ]]; then
    fail "$name: apt-get was called as
$(cat "$work/log")
not as
$expected"
  else
    echo "ok   $name"
  fi
}

run "everything installed: no apt-get" 0 "" "" extra
run "held and to-be-removed packages are installed: no apt-get" 0 \
  "s/^install installed (make|systemd)\$/hold installed \\1/; s/^install installed php-cli\$/deinstall installed php-cli/" \
  "" extra
run "missing and half-installed packages, as root: apt-get for them alone, without a terminal" 0 \
  "/ (libre2-dev|extra)\$/d; s/^install installed xfsprogs\$/install half-installed xfsprogs/" \
  "apt-get update -qq </dev/null 
apt-get install -y -qq --no-install-recommends libre2-dev xfsprogs extra </dev/null " extra
run "a missing package, not as root: apt-get through sudo" 1000 "/ g\\+\\+\$/d" \
  "apt-get update -qq </dev/null sudo
apt-get install -y -qq --no-install-recommends g++ </dev/null sudo"

[[ $failures -eq 0 ]]
