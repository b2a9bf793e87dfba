#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, those missing only.
# Usage: scripts/install-deps.sh [extra package ...]
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev libre2-dev libutf8proc-dev
          libcurl4-openssl-dev libdouble-conversion-dev php-cli util-linux procps
          groff-base logrotate systemd e2fsprogs xfsprogs "$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq < /dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" < /dev/null
