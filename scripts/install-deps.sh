#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, those missing only.
# Usage: scripts/install-deps.sh [extra package ...]
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev libre2-dev libutf8proc-dev
          libcurl4-openssl-dev libdouble-conversion-dev php-cli util-linux procps
          groff-base logrotate systemd e2fsprogs xfsprogs "$@")

# What dpkg has installed, asked once. A package counts as installed by its
# own state alone ("installed"), whatever is wanted for it: one on hold
# ("hold ok installed") or marked for removal is there, and asks for no apt-get.
declare -A installed=()
while read -r state package; do
  if [[ $state == installed ]]; then installed[$package]=1; fi
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ -n ${installed[$package]:-} ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq < /dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" < /dev/null
