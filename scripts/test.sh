#!/usr/bin/env bash
# Builds every subsystem and runs every test:
#   1. an AddressSanitizer + UndefinedBehaviorSanitizer build, whole suite;
#   2. a ThreadSanitizer build of the tests of threads (files test_*threads*.cpp);
#   3. the libFuzzer targets of the file readers, each for a short fixed time;
#   4. an optimised build, whole suite (its CTest summary closes the output).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" || { echo "set-up failed"; exit 1; }

jobs=$(nproc)
fuzz_seconds=${KS_FUZZ_SECONDS:-20}
failed=()

# A display for the tests that open windows, and no sound card needed.
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it once it accepts clients.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null; rm -f "$display_file"' EXIT
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  if [ -s "$display_file" ]; then
    export DISPLAY=":$(head -n 1 "$display_file")"
  else
    echo "Xvfb did not start; the tests run without a display"
  fi
fi
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# The X server has no GL hardware: Mesa's software renderer draws.
export LIBGL_ALWAYS_SOFTWARE=1
# One rendering thread and no shader cache thread: the leak checker's exit scan
# must not race with Mesa's worker threads in test programs that draw.
export LP_NUM_THREADS=0
export MESA_SHADER_CACHE_DISABLE=true
# The sound module's refill is stressed against the window thread for a minute.
export KS_SOUND_STRESS_SECONDS=${KS_SOUND_STRESS_SECONDS:-60}
# A box that no test captured must not wait for a click under Xvfb.
export KS_MSGBOX=stderr
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build() { # dir, cmake args...
  local dir=$1; shift
  cmake -S "$top" -B "$top/build/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_WERROR=ON "$@" >/dev/null &&
    cmake --build "$top/build/$dir" -j "$jobs" -- --no-print-directory >"$top/build/$dir.log" 2>&1 ||
    { cat "$top/build/$dir.log"; echo "build $dir failed"; return 1; }
}

echo "== sanitizer build (address, undefined)"
if build asan -DKS_SANITIZE=address; then
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600 || failed+=(asan)
else failed+=(asan-build); fi

echo "== thread sanitizer build"
if build tsan -DKS_SANITIZE=thread; then
  # TSan needs a fixed address-space layout on kernels with high mmap entropy.
  setarch "$(uname -m)" -R ctest --test-dir build/tsan -j "$jobs" --output-on-failure --timeout 600 \
    || failed+=(tsan)
else failed+=(tsan-build); fi

echo "== fuzz targets (${fuzz_seconds} s each)"
if CC=clang CXX=clang++ build fuzz -DKS_FUZZ=ON; then
  # The targets are single-threaded: they run side by side, a few at a time.
  fuzz_one() { # target, seeds
    local target=$1 seeds=${2:-} corpus
    corpus="$top/build/fuzz/corpus/$(basename "$target")"
    mkdir -p "$corpus"
    [ -n "$seeds" ] && [ -d "$seeds" ] || seeds=""
    "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      "$corpus" $seeds >"$corpus.log" 2>&1 </dev/null
  }
  declare -A fuzz_pids=()
  while read -r target seeds; do
    [ -n "$target" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.5; done
    fuzz_one "$target" "${seeds:-}" &
    fuzz_pids[$target]=$!
  done < "$top/build/fuzz/fuzz_targets.txt"
  for target in "${!fuzz_pids[@]}"; do
    name=$(basename "$target")
    if wait "${fuzz_pids[$target]}"; then
      echo "fuzz $name: ok"
    else
      tail -40 "$top/build/fuzz/corpus/$name.log"; echo "fuzz $name: FAILED"; failed+=("fuzz-$name")
    fi
  done
else failed+=(fuzz-build); fi

echo "== optimised build"
if build release -DCMAKE_BUILD_TYPE=Release; then
  ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600 || failed+=(release)
else failed+=(release-build); fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
