#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the test command).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/bench" -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON >/dev/null
cmake --build "$top/build/bench" -j "$(nproc)" >/dev/null
for b in "$top"/build/bench/bench/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
