#!/usr/bin/env bash
# Builds the release configuration of the worker and its tools (after the worker's setup);
# prints the build folder. Tests, benchmarks and header checks belong to scripts/test.sh: a
# new build/release leaves them out. A build/release configured otherwise before (with
# -DPWK_BENCH=ON for the benchmarks, say) keeps its settings.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
bash scripts/setup.sh --worker >&2
build="$repo_root/build/release"
settings=()
[ -f "$build/CMakeCache.txt" ] || settings=(-DCMAKE_BUILD_TYPE=Release -DPWK_TESTS=OFF -DPWK_BENCH=OFF)
cmake -S . -B "$build" -G Ninja "${settings[@]}" >&2
cmake --build "$build" -j "$jobs" >&2
echo "$build"
