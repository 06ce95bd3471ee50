#!/usr/bin/env bash
# Builds the project and starts what runs so far.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" -j "$(nproc)" >/dev/null
# The game does not run yet: start the engine's tool, which prints its usage
# when called without arguments.
if [ $# -eq 0 ]; then
  "$top/build/release/tools/kstool/kstool" || true
  exit 0
fi
exec "$top/build/release/tools/kstool/kstool" "$@"
