#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test and
# replays and briefly runs every fuzz target. Exits non-zero on any failure.
#
# Where clang is present, one configuration (build/ci) serves the tests and the fuzz
# targets: clang with ASan and UBSan, the libraries also with the fuzzer's coverage
# instrumentation. Without clang it is a gcc ASan/UBSan build and there are no fuzz targets.
#
# Each phase starts with a line "### phase NAME EPOCH-SECONDS ISO-TIME cpu SECONDS" and the
# run ends with "### phase end ..." and a summary of the phase times (scripts/ci-time.sh reads
# them). "cpu" is the processor time (user + system) of every process this script has
# waited for so far, compilers and tests included: unlike the wall time, it does not swing
# with the load of a shared machine.
# PWK_JOBS overrides the number of parallel jobs (default: nproc).
#
# A case that skips passes in ctest's eyes: the run counts the skips (GTEST_SKIP, an oracle's
# "skip:" lines), prints how many there were, and fails on each that this machine could have
# run (scripts/skip-report.py: a skip names the facility it needs, "needs FACILITY: ...").
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
# PWK_SHARD picks one share of a long oracle script's cases, set by ctest on the entries of a
# sharded script; in the run's environment every other oracle would check one share in silence.
if [ -n "${PWK_SHARD+set}" ]; then
  echo "test.sh: PWK_SHARD=${PWK_SHARD} is set: every oracle script would check only that share of its cases; unset it" >&2
  exit 2
fi

phase_names=()
phase_starts=()
phase_cpus=()
# The processor seconds of this shell's finished children and all theirs (cutime + cstime
# of /proc/PID/stat, in clock ticks; the fields after the command name's closing bracket).
children_cpu() {
  sed 's/.*) //' "/proc/$$/stat" | awk -v hz="$(getconf CLK_TCK)" '{ printf "%.1f", ($14 + $15) / hz }'
}
phase() {
  local now cpu
  now="$(date +%s)"
  cpu="$(children_cpu)"
  phase_names+=("$1")
  phase_starts+=("$now")
  phase_cpus+=("$cpu")
  echo "### phase $1 $now $(date -u -d "@$now" +%Y-%m-%dT%H:%M:%SZ) cpu $cpu"
}
summary() {
  local i last out=""
  for ((i = 0; i + 1 < ${#phase_names[@]}; i++)); do
    out+=" ${phase_names[i]} $((phase_starts[i + 1] - phase_starts[i]))s"
    out+=" (cpu $(awk -v a="${phase_cpus[i]}" -v b="${phase_cpus[i + 1]}" 'BEGIN { printf "%.1f", b - a }')s)"
  done
  last=$((${#phase_starts[@]} - 1))
  echo "### phase times (jobs $jobs):$out total $((phase_starts[last] - phase_starts[0]))s" \
    "(cpu $(awk -v a="${phase_cpus[0]}" -v b="${phase_cpus[last]}" 'BEGIN { printf "%.1f", b - a }')s)"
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
# the fuzz targets, in batches of files that share no name (scripts/unity-groups.py). Up to 64
# files a batch (most libraries one batch, the largest under 900 MB to compile): each batch
# loads the precompiled header and instantiates what its files share once, and against
# batches of sixteen the libraries compile in some 15 % less processor time. The test
# programs' batches are bounded by the names their files share, not by this size.
unity_tests="json_tests;server_tests;tasks_tests;imaging_tests;raster_tests;effects_tests"
unity_tests+=";framework_tests;vfs_tests;metadata_tests;dragdrop_tests;platform_tests;webapi_tests"
# Each header compiles alone in a translation unit of its own (cmake/HeaderCheck.cmake), some
# 460 processor-seconds uncached. With PWK_HEADER_CHECK_ROTATION=N (CI's
# .ci/run) only a share of them is checked alone, one in N turned by the commit's number,
# and besides it every header that the commit (and the work tree) changes; all of them
# together in every build. Without it, every header alone.
header_share=""
header_changed=""
if [ -n "${PWK_HEADER_CHECK_ROTATION:-}" ]; then
  turn="$(git rev-list --count HEAD 2>/dev/null || echo 0)"
  header_share="$((turn % PWK_HEADER_CHECK_ROTATION))/$PWK_HEADER_CHECK_ROTATION"
  header_changed="$({
    git rev-parse -q --verify HEAD^1 >/dev/null && git diff --name-only --diff-filter=d HEAD^1 HEAD -- '*.h'
    git diff --name-only --diff-filter=d HEAD -- '*.h'
  } 2>/dev/null | sort -u | paste -sd';')"
  echo "header check: share $header_share alone, and the changed headers: ${header_changed:-none}"
fi
cmake "${fresh[@]}" -S . -B "$build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DPWK_SANITIZE=ON -DPWK_FUZZ="$fuzz" -DPWK_BENCH=OFF -DPWK_UNITY=ON -DPWK_UNITY_BATCH_SIZE=64 -DPWK_WERROR=ON -DPWK_TOOL_SERVER=ON \
  "-DPWK_UNITY_TESTS=$unity_tests" "-DPWK_HEADER_CHECK_SHARE=$header_share" \
  "-DPWK_HEADER_CHECK_CHANGED=$header_changed" >/dev/null
cmake --build "$build" -j "$jobs"

phase tests
# Sanitized frames at -O0 are several times larger than the release build's: the tests that
# walk input down to its nesting limit need more than the default 8 MiB main stack.
ulimit -s 65536 2>/dev/null || true
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# In the CI build the run has fork servers (tests/pwk-tool-client, tests/support/ToolServer.cpp):
# the test programs, the tests' Python and the oracle scripts' tools start once per
# environment of the whole run and fork for each run.
servers=()
if [ -x "$build/tests/pwk-tool-client" ]; then
  servers=("$build/tests/pwk-tool-client")
fi
# The report keeps every entry's output, whose skips scripts/skip-report.py counts.
report="$build/ctest-report.xml"
rm -f "$report"
"${servers[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 \
  --output-junit "$report" --test-output-size-passed 8388608 --test-output-size-failed 8388608
# ctest's entries run whole suites by filter: every case a program lists must be among them.
/usr/bin/python3 scripts/check-test-listing.py "$build"
skipped="$(/usr/bin/python3 scripts/skip-report.py "$report")" || {
  echo "$skipped"
  exit 1
}
echo "$skipped"
skipped="$(echo "$skipped" | tail -n 1)"

phase fuzz
if [ "$fuzz" = ON ]; then
  bash scripts/fuzz.sh "$build"
else
  echo "fuzz: no clang, no fuzz targets"
fi

phase end
summary
echo "### $skipped"
