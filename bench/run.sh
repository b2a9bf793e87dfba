#!/usr/bin/env bash
# Runs every benchmark script beside this one (bench/<name>.sh) against the
# build directory given as $1. Each prints its own figures side by side with a
# reference tool.
set -euo pipefail
build_dir=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
for script in "$here"/*.sh; do
  [[ "$(basename "$script")" == run.sh ]] && continue
  echo "== $(basename "$script" .sh)"
  "$script" "$build_dir"
  echo
done
