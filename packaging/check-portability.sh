#!/usr/bin/env bash
# The package's promise, checked the way auditwheel checks a manylinux wheel:
# it installs and runs on Debian 10 (buster) and every later release (11, 12,
# 13). Fails, naming each breach, when
#   - a program needs a glibc symbol version above GLIBC_2.28 (Debian 10's
#     glibc), or any symbol version other than glibc's and libcurl's;
#   - a program loads a library other than glibc's own and libcurl.so.4, has
#     an RPATH/RUNPATH, or exports symbols of its own (a static library's
#     symbols could clash with the OpenSSL that libcurl loads);
#   - Depends cannot be satisfied by the packages of one of the releases;
#   - the systemd unit uses a directive (or a system call group, or a value)
#     that Debian 10's systemd 241 does not know, the logrotate file one that
#     logrotate 3.14 does not know, or a manual page a macro that Debian 10's
#     groff 1.22.4 does not have.
# Debian 10 itself can no longer be fetched from the package registry, so this
# check stands in for an install there; the package test installs on 11 and 12.
# Usage: packaging/check-portability.sh PACKAGE.deb
# Needs dpkg-deb, dpkg and objdump (binutils).
set -euo pipefail
# shellcheck source=packaging/deb-check-common.sh
source "$(dirname "$0")/deb-check-common.sh"

# --- The programs --------------------------------------------------------

max_glibc=2.28
# Libraries every glibc provides (the x86-64 names; runlift's dlopen is in
# libdl.so.2 before glibc 2.34); and libcurl, whose OpenSSL flavour has the
# soname libcurl.so.4 and the symbol version CURL_OPENSSL_4 on Debian 10 to
# 13. OpenSSL's libcrypto, which libcurl loads, is not linked: runlift finds
# it by its soname when it runs.
allowed_needed=" libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 ld-linux-x86-64.so.2 libcurl.so.4 "

for program in "$work"/root/usr/sbin/*; do
  name=$(basename "$program")
  headers=$(objdump -p "$program")
  symbols=$(objdump -T "$program")

  for needed in $(awk '$1 == "NEEDED" { print $2 }' <<<"$headers"); do
    [[ "$allowed_needed" == *" $needed "* ]] || fail "$name loads $needed (only glibc's libraries and libcurl.so.4 may be loaded)"
  done
  grep -qE '^ *(RPATH|RUNPATH) ' <<<"$headers" && fail "$name has an RPATH or RUNPATH"

  highest=""
  # Version names as objdump -T prints them: "(GLIBC_2.14)" or "GLIBC_2.2.5"
  # in the version column, hidden ones in parentheses.
  for version in $(awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\(?[A-Z][A-Z0-9_]*_[0-9.]+\)?$/) { v = $i; gsub(/[()]/, "", v); print v } }' <<<"$symbols" | sort -u); do
    case "$version" in
    GLIBC_[0-9]*)
      number=${version#GLIBC_}
      if dpkg --compare-versions "$number" gt "$max_glibc"; then
        users=$(awk -v v="$version" '$0 ~ v { print $NF }' <<<"$symbols" | sort -u | tr '\n' ' ')
        fail "$name needs $version (above GLIBC_$max_glibc): $users"
      fi
      if [[ -z "$highest" ]] || dpkg --compare-versions "$number" gt "$highest"; then highest=$number; fi
      ;;
    CURL_OPENSSL_4) ;;
    *) fail "$name needs the symbol version $version, which is neither glibc's nor libcurl's" ;;
    esac
  done
  grep -q 'GLIBC_PRIVATE' <<<"$symbols" && fail "$name uses glibc's private symbols"

  # What the program itself puts into its dynamic symbol table. The only
  # entries allowed are glibc's variables that the program refers to (copy
  # relocations such as stderr@GLIBC_2.2.5): anything else would be a symbol
  # of ours or of a static library, visible to every library loaded.
  exported=$(awk '$0 ~ /^[0-9a-f]+ / && $0 !~ /\*UND\*/ && $0 !~ /GLIBC_[0-9.]+/ && NF >= 6 { print $NF }' <<<"$symbols" |
    grep -vxE '_IO_stdin_used|__bss_start|_edata|_end|__data_start|data_start|_init|_fini' || true)
  [[ -z "$exported" ]] ||
    fail "$name exports $(wc -l <<<"$exported") symbols of its own, such as $(head -n 5 <<<"$exported" | tr '\n' ' ')"
  # A static libcrypto linked in shows, even in a stripped program, by the
  # version text it carries ("OpenSSL 1.1.1w  11 Sep 2023"). Its symbols are
  # hidden by the check above; this names it all the same, since it would be
  # a second OpenSSL beside the one libcurl loads.
  if grep -aqE 'OpenSSL [0-9]+\.[0-9]+\.[0-9]+[a-z]* +[0-9]+ [A-Z][a-z][a-z] [0-9]{4}' "$program"; then
    fail "$name holds a copy of OpenSSL's libcrypto"
  fi
  echo "     $name: NEEDED $(awk '$1 == "NEEDED" { printf "%s ", $2 }' <<<"$headers")| highest glibc symbol version GLIBC_${highest:-none}"
done

# --- Depends ---------------------------------------------------------------

# What each release offers, at its first stable version: "package version"
# for the packages a Depends entry of ours may name, and "package version
# provided-by" for a virtual one. Debian 13 renamed libcurl4 to libcurl4t64,
# which provides libcurl4 at its own version; Debian 10 still has libgcc1,
# not libgcc-s1, and OpenSSL 1.1 (libssl1.1), not libssl3.
release_packages() {
  case "$1" in
  10) printf '%s\n' "libc6 2.28-10" "libcurl4 7.64.0-4" "apt 1.8.2" \
        "libstdc++6 8.3.0-6" "libgcc1 1:8.3.0-6" "libssl1.1 1.1.1c-1" ;;
  11) printf '%s\n' "libc6 2.31-13" "libcurl4 7.74.0-1.3" "apt 2.2.4" \
        "libstdc++6 10.2.1-6" "libgcc-s1 10.2.1-6" "libgcc1 1:10.2.1-6 libgcc-s1" "libssl1.1 1.1.1k-1" ;;
  12) printf '%s\n' "libc6 2.36-9" "libcurl4 7.88.1-10" "apt 2.6.1" \
        "libstdc++6 12.2.0-14" "libgcc-s1 12.2.0-14" "libgcc1 1:12.2.0-14 libgcc-s1" "libssl3 3.0.9-1" ;;
  13) printf '%s\n' "libc6 2.41-12" "libcurl4 8.14.1-2 libcurl4t64" "apt 3.0.3" \
        "libstdc++6 14.2.0-19" "libgcc-s1 14.2.0-19" "libgcc1 1:14.2.0-19 libgcc-s1" "libssl3 3.5.1-1 libssl3t64" ;;
  esac
}

# True when `relation` (such as "libc6 (>= 2.17)" or "apt") holds for release $1.
relation_holds() {
  local release=$1 relation=$2 name operator wanted offered
  name=$(awk '{ print $1 }' <<<"$relation")
  operator=$(sed -nE 's/.*\((<<|<=|=|>=|>>) *([^)]*)\).*/\1/p' <<<"$relation")
  wanted=$(sed -nE 's/.*\((<<|<=|=|>=|>>) *([^)]*)\).*/\2/p' <<<"$relation")
  offered=$(release_packages "$release" | awk -v n="${name%%:*}" '$1 == n { print $2; exit }')
  [[ -n "$offered" ]] || return 1
  [[ -z "$operator" ]] && return 0
  local dpkg_operator
  case "$operator" in
  '<<') dpkg_operator=lt ;; '<=') dpkg_operator=le ;; '=') dpkg_operator=eq ;;
  '>=') dpkg_operator=ge ;; '>>') dpkg_operator=gt ;;
  esac
  dpkg --compare-versions "$offered" "$dpkg_operator" "$wanted"
}

depends=$(dpkg-deb --field "$deb" Depends)
echo "     Depends: $depends"
IFS=',' read -ra entries <<<"$depends"
for release in 10 11 12 13; do
  for entry in "${entries[@]}"; do
    satisfied=false
    IFS='|' read -ra alternatives <<<"$entry"
    for alternative in "${alternatives[@]}"; do
      if relation_holds "$release" "$alternative"; then satisfied=true; break; fi
    done
    $satisfied || fail "Depends entry '$(xargs <<<"$entry")' cannot be satisfied on Debian $release"
  done
done

# --- The systemd unit --------------------------------------------------------

# Every directive the unit may use, with the systemd version that introduced
# it (from systemd's NEWS and manual pages). Debian 10 has systemd 241, which
# ignores an unknown directive with a warning: a newer directive passes only
# when a comment line of the unit names it ("ProtectClock=") together with
# "241", saying that 241 ignores it.
systemd_version_of() {
  awk -v key="$1" '$1 == key { print $2; found = 1; exit } END { if (!found) print "unknown" }' <<'TABLE'
Description 1
Documentation 183
After 1
Before 1
Wants 1
Requires 1
Conflicts 1
ConditionPathExists 1
ConditionPathIsDirectory 1
AssertPathExists 218
StartLimitIntervalSec 229
StartLimitBurst 1
Type 1
PIDFile 1
GuessMainPID 1
ExecStart 1
ExecStartPre 1
ExecStartPost 1
ExecReload 1
ExecStop 1
ExecStopPost 1
Restart 1
RestartSec 1
TimeoutStartSec 188
TimeoutStopSec 188
TimeoutSec 1
KillMode 1
KillSignal 1
RemainAfterExit 1
Environment 1
EnvironmentFile 1
WorkingDirectory 1
User 1
Group 1
UMask 1
Nice 1
OOMScoreAdjust 1
LimitNOFILE 1
StandardInput 1
StandardOutput 1
StandardError 1
SyslogIdentifier 1
PrivateNetwork 33
PrivateTmp 1
CapabilityBoundingSet 1
SecureBits 1
SystemCallFilter 187
NoNewPrivileges 187
DeviceAllow 208
DevicePolicy 208
PrivateDevices 209
SystemCallArchitectures 209
SystemCallErrorNumber 209
RestrictAddressFamilies 211
RuntimeDirectory 211
RuntimeDirectoryMode 211
ProtectSystem 214
ProtectHome 214
TasksMax 227
AmbientCapabilities 229
MemoryDenyWriteExecute 231
RestrictRealtime 231
ReadWritePaths 231
ReadOnlyPaths 231
InaccessiblePaths 231
MemoryMax 231
MemoryHigh 231
ProtectKernelTunables 232
ProtectKernelModules 232
ProtectControlGroups 232
PrivateUsers 232
RemoveIPC 232
RestrictNamespaces 233
MountAPIVFS 233
BindPaths 233
BindReadOnlyPaths 233
LockPersonality 235
IPAddressDeny 235
IPAddressAllow 235
KeyringMode 235
LogsDirectory 235
StateDirectory 235
CacheDirectory 235
ConfigurationDirectory 235
RuntimeDirectoryPreserve 235
TemporaryFileSystem 238
PrivateMounts 239
ProtectHostname 242
RestrictSUIDSGID 242
NetworkNamespacePath 242
OOMPolicy 243
ExecCondition 243
ProtectKernelLogs 244
ProtectClock 245
LogNamespace 245
CoredumpFilter 246
ProtectProc 247
ProcSubset 247
SystemCallLog 247
PrivateIPC 248
IPCNamespacePath 248
SocketBindAllow 249
SocketBindDeny 249
RestrictFileSystems 250
ExitType 250
WantedBy 1
RequiredBy 1
Alias 1
Also 1
TABLE
}

# System call groups of SystemCallFilter= and the version that brought each.
# An unknown group is dropped by 241 with a warning, which changes what the
# filter allows: never acceptable, comment or not.
syscall_group_version_of() {
  awk -v key="$1" '$1 == key { print $2; found = 1; exit } END { if (!found) print "unknown" }' <<'TABLE'
@default 231
@clock 231
@cpu-emulation 231
@debug 231
@io-event 231
@ipc 231
@module 231
@mount 231
@network-io 231
@obsolete 231
@privileged 231
@process 231
@raw-io 231
@basic-io 233
@file-system 233
@reboot 233
@resources 233
@swap 233
@keyring 233
@aio 235
@chown 235
@memlock 235
@setuid 235
@signal 235
@sync 235
@timer 235
@system-service 239
@pkey 244
@known 247
TABLE
}

# Values that arrived after the directive itself: "Directive=value version".
# 241 would misread such a value (with a warning) rather than ignore the line,
# so a newer value fails whatever the comments say.
systemd_value_version_of() {
  awk -v key="$1" '$1 == key { print $2; found = 1; exit } END { if (!found) print 1 }' <<'TABLE'
ProtectSystem=strict 232
ProtectHome=tmpfs 238
RestrictAddressFamilies=none 249
TABLE
}

systemd_max=241
unit="$work/root/lib/systemd/system/loadscope.service"
if [[ -f "$unit" ]]; then
  comments=$(grep -E '^[[:space:]]*[#;]' "$unit" || true)
  while IFS= read -r line; do
    [[ "$line" =~ ^[[:space:]]*([#\;]|$) ]] && continue
    [[ "$line" =~ ^\[(Unit|Service|Install)\]$ ]] && continue
    if [[ "$line" =~ ^\[.*\]$ ]]; then fail "loadscope.service: section $line"; continue; fi
    key=${line%%=*}
    value=${line#*=}
    version=$(systemd_version_of "$key")
    if [[ "$version" == unknown ]]; then
      fail "loadscope.service: $key= is not in the table of directives (packaging/check-portability.sh)"
    elif ((version > systemd_max)); then
      grep -F "$key=" <<<"$comments" | grep -q 241 ||
        fail "loadscope.service: $key= came with systemd $version; 241 ignores it: name it with 241 in a comment of the unit if that is meant"
    fi
    value_version=$(systemd_value_version_of "$key=$value")
    ((value_version <= systemd_max)) || fail "loadscope.service: $key=$value came with systemd $value_version"
    # Command prefixes: 241 knows "@", "-", "+", "!" and "!!"; later ones
    # (":" for no variable expansion, "|" for the user's shell) it misreads.
    if [[ "$key" == Exec* ]]; then
      prefix=$(sed -E 's/^([@+!:|-]*).*/\1/' <<<"$value")
      [[ "$prefix" =~ [:|] ]] &&
        fail "loadscope.service: $key= prefix \"$prefix\" is not known to systemd 241 (it knows @ - + ! !!)"
    fi
    if [[ "$key" == SystemCallFilter ]]; then
      for word in ${value#\~}; do
        [[ "$word" == @* ]] || continue
        group_version=$(syscall_group_version_of "${word%%:*}")
        if [[ "$group_version" == unknown ]] || ((group_version > systemd_max)); then
          fail "loadscope.service: system call group $word is not known to systemd 241"
        fi
      done
    fi
  done <"$unit"
else
  fail "no systemd unit at /lib/systemd/system/loadscope.service"
fi

# --- The logrotate file ------------------------------------------------------

# The directives of logrotate 3.14 (Debian 10), from its manual page.
logrotate_directives=" compress compresscmd compressext compressoptions copy copytruncate create
  createolddir daily dateext dateformat dateyesterday delaycompress endscript extension
  firstaction hourly ifempty include lastaction mail mailfirst maillast maxage maxsize minsize
  missingok monthly nocompress nocopy nocopytruncate nocreate nocreateolddir nodateext
  nodelaycompress nomail nomissingok noolddir nosharedscripts noshred notifempty olddir
  postrotate prerotate preremove renamecopy rotate sharedscripts shred shredcycles size start
  su tabooext uncompresscmd weekly yearly "
logrotate_directives=$(tr -s ' \n' ' ' <<<"$logrotate_directives")
logrotate_file="$work/root/etc/logrotate.d/loadscope"
if [[ -f "$logrotate_file" ]]; then
  in_script=false
  while read -r word _; do
    [[ -z "$word" || "$word" == \#* || "$word" == "{" || "$word" == "}" ]] && continue
    if $in_script; then
      [[ "$word" == endscript ]] && in_script=false
      continue
    fi
    [[ "$word" == /* ]] && continue  # a log path, before its "{"
    case "$word" in postrotate | prerotate | firstaction | lastaction | preremove) in_script=true ;; esac
    [[ "$logrotate_directives" == *" $word "* ]] || fail "logrotate file: $word is not a directive of logrotate 3.14"
  done <"$logrotate_file"
else
  fail "no logrotate file at /etc/logrotate.d/loadscope"
fi

# --- The manual pages --------------------------------------------------------

# The man macros of groff 1.22.4 (Debian 10, 11 and 12; .MR came with 1.23)
# and the plain roff requests the pages may use.
man_macros=" TH SH SS TP TQ PP LP P IP HP RS RE B I BI BR IB IR RB RI SB SM DT PD AT UC
  UR UE MT ME SY OP YS EX EE br sp nf fi ad na nh hy ne ti in ft nr ds ie el if ig ce bp "
man_macros=$(tr -s ' \n' ' ' <<<"$man_macros")
for page in "$work"/root/usr/share/man/man8/*.gz; do
  for macro in $(gzip -dc "$page" | sed -nE 's/^[.'\'']([A-Za-z]+).*/\1/p' | sort -u); do
    [[ "$man_macros" == *" $macro "* ]] ||
      fail "$(basename "$page" .gz): .$macro is no macro of Debian 10's groff 1.22.4"
  done
done

[[ $failures -eq 0 ]] && echo "ok   $(basename "$deb") keeps to Debian 10 and later (glibc 2.28, systemd 241, logrotate 3.14, groff 1.22.4)"
exit $((failures > 0))
