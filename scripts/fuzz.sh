#!/usr/bin/env bash
# Replays every seed corpus and runs every fuzz target briefly, nproc targets at a time.
#   bash scripts/fuzz.sh [BUILD]          all targets of BUILD (default build/ci)
#   bash scripts/fuzz.sh [BUILD] NAME...  only these (json or fuzz_json)
# For each target fuzz_<name>, one process:
#   1. replay: every file of fuzz/corpus/<name>/ runs once, whole, within the target's
#      per-input timeout (an input a fuzzer ever failed on stays in that folder, so a fault
#      that returns fails here);
#   2. fuzz: libFuzzer mutates from the seeds and BUILD/fuzz/corpus/<name>/ for a bounded
#      time; what it finds new goes to the latter.
# The fuzzing time of a target is PWK_FUZZ_SECONDS, else the phase budget PWK_FUZZ_BUDGET
# (seconds, default 200) spread over the targets and the jobs, less what every target costs
# besides fuzzing (start-up, replay, corpus load: about 5 s), between 1 and 60 seconds; a
# hard timeout ends any target that overstays. A failing target's log tail is printed, its
# crash input lies in BUILD/fuzz/artifacts/, and the script exits non-zero.
set -euo pipefail
source "$(dirname "$0")/env.sh"

if [ "${1:-}" = --one ]; then
  # One target (run by xargs below); settings come through the environment.
  name="$2"
  id="${name#fuzz_}"
  bin="$PWK_FUZZ_BIN_DIR/$name"
  seeds="$repo_root/fuzz/corpus/$id"
  work="$PWK_FUZZ_BIN_DIR/corpus/$id"
  logs="$PWK_FUZZ_BIN_DIR/logs"
  artifacts="$PWK_FUZZ_BIN_DIR/artifacts/$name-"
  mkdir -p "$work"
  common=(-rss_limit_mb=2048 -artifact_prefix="$artifacts")
  # The readers of documents whose size a header claims replay each seed within 10 s: their
  # time follows the bytes they are given.
  replay_timeout=60
  case "$id" in
    tiff* | gif* | ie_tga | psd* | ie_iev | ie_vect* | ie_layers_stream | ie_layer_record | dragdrop_*) replay_timeout=10 ;;
  esac
  start="$(date +%s)"
  seeds_count=0
  seeds_max=0
  if [ -d "$seeds" ]; then
    seeds_count="$(find "$seeds" -type f | wc -l)"
    seeds_max="$(find "$seeds" -type f -printf '%s\n' | sort -n | tail -n 1)"
  fi
  # One process replays and then fuzzes: libFuzzer runs every file of the corpus folders
  # once before it mutates (a crash there is a replay failure), and the maximum length is
  # raised to the largest seed so that no seed is cut. A second process for the replay
  # alone cost every target another sanitized start-up and leak check and each seed a
  # second run. The replay's per-input timeout holds for the whole run.
  max_len=65536
  [ "${seeds_max:-0}" -gt "$max_len" ] && max_len="$seeds_max"
  if ! timeout -k 10 "$((PWK_FUZZ_SECONDS + PWK_FUZZ_REPLAY_LIMIT))" "$bin" "${common[@]}" \
    -timeout="$replay_timeout" -seed=1 -max_total_time="$PWK_FUZZ_SECONDS" -max_len="$max_len" \
    -print_final_stats=1 "$work" $([ -d "$seeds" ] && echo "$seeds") >"$logs/$name.fuzz.log" 2>&1; then
    if grep -q 'INITED' "$logs/$name.fuzz.log"; then
      echo "fuzz: $name FAILED fuzzing ($(($(date +%s) - start))s)"
    else
      echo "fuzz: $name FAILED replaying fuzz/corpus/$id or $work ($(($(date +%s) - start))s)"
    fi
    echo "$logs/$name.fuzz.log" >"$logs/$name.failed"
    exit 1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.fuzz.log" | tail -n 1)"
  echo "fuzz: $name ok: $seeds_count seeds replayed and ${runs:-?} runs in $(($(date +%s) - start))s"
  exit 0
fi

build="${1:-$repo_root/build/ci}"
[ $# -gt 0 ] && shift
build="$(cd "$build" && pwd)"
export PWK_FUZZ_BIN_DIR="$build/fuzz"
if [ ! -x "$PWK_FUZZ_BIN_DIR/pwk_fuzz" ]; then
  echo "fuzz: no $PWK_FUZZ_BIN_DIR/pwk_fuzz (configure with clang and -DPWK_FUZZ=ON)" >&2
  exit 1
fi

targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do targets+=("fuzz_${t#fuzz_}"); done
else
  for f in "$PWK_FUZZ_BIN_DIR"/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets" >&2; exit 1; }

budget="${PWK_FUZZ_BUDGET:-200}"
if [ -z "${PWK_FUZZ_SECONDS:-}" ]; then
  PWK_FUZZ_SECONDS=$((budget * jobs / ${#targets[@]} - 5))
  [ "$PWK_FUZZ_SECONDS" -lt 1 ] && PWK_FUZZ_SECONDS=1
  [ "$PWK_FUZZ_SECONDS" -gt 60 ] && PWK_FUZZ_SECONDS=60
fi
export PWK_FUZZ_SECONDS
export PWK_FUZZ_REPLAY_LIMIT="${PWK_FUZZ_REPLAY_LIMIT:-300}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$PWK_FUZZ_BIN_DIR/logs" "$PWK_FUZZ_BIN_DIR/artifacts"
rm -f "$PWK_FUZZ_BIN_DIR"/logs/*.failed
echo "fuzz: ${#targets[@]} targets, $jobs at a time, ${PWK_FUZZ_SECONDS}s of fuzzing each"
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -n 1 bash "$0" --one || status=$?

failed=("$PWK_FUZZ_BIN_DIR"/logs/*.failed)
if [ -e "${failed[0]}" ]; then
  for f in "${failed[@]}"; do
    log="$(cat "$f")"
    echo "==== $(basename "$f" .failed): tail of $log"
    tail -n 40 "$log"
  done
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed; crash inputs in $PWK_FUZZ_BIN_DIR/artifacts/" \
    "(add each to fuzz/corpus/<name>/ once mended)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz: a target failed without a log (status $status)" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
