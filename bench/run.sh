#!/usr/bin/env bash
# Runs every benchmark against the build in $1 (default: build). Each
# benchmark is its own script beside this one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}

"$here/sha256.sh" "$build"
