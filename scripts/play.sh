#!/usr/bin/env bash
# Builds the project and starts what runs so far.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" -j "$(nproc)" >/dev/null
# The game does not exist yet: show what the engine's tool can do.
exec "$top/build/release/tools/kstool/kstool" "$@"
