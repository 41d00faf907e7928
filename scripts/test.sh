#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every
# test. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"

bash scripts/setup.sh

build="$repo_root/build/asan"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPWK_SANITIZE=ON -DPWK_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600

# Fuzz targets build with clang where it is present; each runs briefly on its corpus.
if command -v clang++ >/dev/null && [ -n "$(ls "$repo_root"/fuzz/*.cpp 2>/dev/null)" ]; then
  fuzz_build="$repo_root/build/fuzz"
  CXX=clang++ cmake -S "$repo_root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPWK_FUZZ=ON \
    -DPWK_TESTS=OFF -DPWK_BENCH=OFF >/dev/null
  cmake --build "$fuzz_build" -j "$jobs" --target fuzzers
  for f in "$fuzz_build"/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    seeds="$repo_root/fuzz/corpus/${name#fuzz_}"
    work="$fuzz_build/corpus/${name#fuzz_}"
    mkdir -p "$work"
    [ -d "$seeds" ] || seeds="$work"
    echo "fuzz: $name"
    "$f" -seed=1 -runs=20000 -max_len=65536 "$work" "$seeds" >/dev/null 2>"$fuzz_build/$name.log" || {
      tail -n 40 "$fuzz_build/$name.log"
      exit 1
    }
  done
fi
