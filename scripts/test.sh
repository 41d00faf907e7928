#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test and
# replays and briefly runs every fuzz target. Exits non-zero on any failure.
#
# Where clang is present, one configuration (build/ci) serves the tests and the fuzz
# targets: clang with ASan and UBSan, the libraries also with the fuzzer's coverage
# instrumentation. Without clang it is a gcc ASan/UBSan build and there are no fuzz targets.
#
# Each phase starts with a line "### phase NAME EPOCH-SECONDS ISO-TIME" and the run ends
# with "### phase end ..." and a summary of the phase times (scripts/ci-time.sh reads them).
# PWK_JOBS overrides the number of parallel jobs (default: nproc).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"

phase_names=()
phase_starts=()
phase() {
  local now
  now="$(date +%s)"
  phase_names+=("$1")
  phase_starts+=("$now")
  echo "### phase $1 $now $(date -u -d "@$now" +%Y-%m-%dT%H:%M:%SZ)"
}
summary() {
  local i out=""
  for ((i = 0; i + 1 < ${#phase_names[@]}; i++)); do
    out+=" ${phase_names[i]} $((phase_starts[i + 1] - phase_starts[i]))s"
  done
  echo "### phase times (jobs $jobs):$out total $((phase_starts[${#phase_starts[@]} - 1] - phase_starts[0]))s"
}

phase setup
bash scripts/setup.sh

phase build
build="$repo_root/build/ci"
fuzz=OFF
compilers=()
if command -v clang++ >/dev/null && command -v clang >/dev/null && [ -n "$(ls fuzz/fuzz_*.cpp 2>/dev/null)" ]; then
  fuzz=ON
  compilers=(-DCMAKE_CXX_COMPILER="$(command -v clang++)" -DCMAKE_C_COMPILER="$(command -v clang)")
else
  compilers=(-DCMAKE_CXX_COMPILER="$(command -v g++)" -DCMAKE_C_COMPILER="$(command -v gcc)")
fi
# A build folder configured with another compiler is configured afresh.
fresh=()
if [ -f "$build/CMakeCache.txt" ] &&
  ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=${compilers[0]#-DCMAKE_CXX_COMPILER=}" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
# The libraries compile as unity batches (PWK_UNITY): a fresh build parses their shared
# headers once a batch instead of once a file. So do the test programs (PWK_UNITY_TESTS) and
# the fuzz targets, in batches of files that share no name (scripts/unity-groups.py).
unity_tests="json_tests;server_tests;tasks_tests;imaging_tests;raster_tests;effects_tests"
unity_tests+=";framework_tests;vfs_tests;metadata_tests;dragdrop_tests;platform_tests;webapi_tests"
cmake "${fresh[@]}" -S . -B "$build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DPWK_SANITIZE=ON -DPWK_FUZZ="$fuzz" -DPWK_BENCH=OFF -DPWK_UNITY=ON -DPWK_WERROR=ON \
  "-DPWK_UNITY_TESTS=$unity_tests" >/dev/null
cmake --build "$build" -j "$jobs"

phase tests
# Sanitized frames at -O0 are several times larger than the release build's: the tests that
# walk input down to its nesting limit need more than the default 8 MiB main stack.
ulimit -s 65536 2>/dev/null || true
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
# ctest's entries run whole suites by filter: every case a program lists must be among them.
/usr/bin/python3 scripts/check-test-listing.py "$build"

phase fuzz
if [ "$fuzz" = ON ]; then
  bash scripts/fuzz.sh "$build"
else
  echo "fuzz: no clang, no fuzz targets"
fi

phase end
summary
