#!/usr/bin/env bash
# Runs every benchmark against the build directory given as $1 (default build).
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
bench_dir=$(cd "$(dirname "$0")" && pwd)

"$bench_dir/ps.sh" "$build_dir"
