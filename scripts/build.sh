#!/usr/bin/env bash
# Builds the release configuration of the worker and its tools (after the worker's setup);
# prints the build folder. Tests, benchmarks and header checks belong to scripts/test.sh: a
# new build/release leaves them out, and compiles the libraries as unity batches (less than
# half the processor time of a file-by-file build: the first start's wait). A build/release configured otherwise before (with
# -DPWK_BENCH=ON for the benchmarks, say) keeps its settings.
#   bash scripts/build.sh              everything of build/release
#   bash scripts/build.sh TARGET...    only these (and what they need), e.g. plenwick-worker
# Builds of the folder take turns (a lock file in it): scripts/run.sh builds the tools in
# the background while the worker serves, and no other build may run beside it.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
bash scripts/setup.sh --worker >&2
build="$repo_root/build/release"
mkdir -p "$build"
exec 9>"$build/.pwk-build.lock"
if ! flock -n 9; then
  echo "build.sh: waiting for another build of $build (scripts/run.sh's tools: $build/tools-build.log)" >&2
  flock 9
fi
# Configured once; later changes of the CMake files or of the globbed folders configure again
# from the build itself.
if [ ! -f "$build/build.ninja" ]; then
  settings=()
  [ -f "$build/CMakeCache.txt" ] || settings=(-DCMAKE_BUILD_TYPE=Release -DPWK_TESTS=OFF -DPWK_BENCH=OFF -DPWK_UNITY=ON)
  cmake -S . -B "$build" -G Ninja "${settings[@]}" >&2
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}" >&2
echo "$build"
