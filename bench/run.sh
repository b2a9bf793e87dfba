#!/usr/bin/env bash
# Runs every benchmark; each prints its figures beside a reference tool's.
# Usage: bench/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}

"$here/download.sh" "$build"
