#!/usr/bin/env bash
# Replays every seed corpus and runs fuzz targets briefly, nproc processes at a time.
#   bash scripts/fuzz.sh [BUILD]          every corpus replayed; a share of the targets fuzzed
#   bash scripts/fuzz.sh [BUILD] NAME...  only these (json or fuzz_json), each replayed and fuzzed
# Without names (as CI runs it):
#   1. replay: every file of fuzz/corpus/<name>/ and BUILD/fuzz/corpus/<name>/ runs once,
#      whole, within the target's per-input timeout (an input a fuzzer ever failed on stays
#      in the first folder, so a fault that returns fails here). pwk_fuzz replays a list of
#      targets (PWK_FUZZ_REPLAY), each in a child that leaves before libFuzzer's set-up: that
#      set-up costs about a second of processor time, the replay itself far less.
#   2. fuzz: a rotating share of the targets, one in PWK_FUZZ_ROTATION picked by the commit's
#      number so that consecutive commits fuzz the next share, each as under 3. By default the
#      share is as large as the budget below allows with 5 s of fuzzing per target beside its
#      start (two processes, 60 s: twelve targets a commit, every target within ten commits):
#      a larger share overran the budget and left each target a second of fuzzing.
# With names, for each target fuzz_<name>, one process:
#   3. libFuzzer replays the seeds and BUILD/fuzz/corpus/<name>/, then mutates from them for a
#      bounded time; what it finds new goes to the latter.
# The fuzzing time of a target is PWK_FUZZ_SECONDS, else the phase budget PWK_FUZZ_BUDGET
# (seconds, default 60) spread over the fuzzed targets and the jobs, less what every target
# costs besides fuzzing (start-up, replay, corpus load: about 5 s), between 1 and 60 seconds;
# a hard timeout ends any target that overstays. A failing target's log tail is printed, its
# crash input lies in BUILD/fuzz/artifacts/, and the script exits non-zero.
set -euo pipefail
source "$(dirname "$0")/env.sh"

# The readers of documents whose size a header claims replay each seed within 10 s: their
# time follows the bytes they are given.
replay_timeout() {
  case "$1" in
    tiff* | gif* | ie_tga | psd* | ie_iev | ie_vect* | ie_layers_stream | ie_layer_record | dragdrop_*) echo 10 ;;
    *) echo 60 ;;
  esac
}

# The inputs of a corpus folder as libFuzzer reads it: every file (dot-files too) and those of
# its sub-folders, but not of a sub-folder whose name starts with a dot.
corpus_files() {
  find "$1" -mindepth 1 \( -type d -name '.*' -prune \) -o -xtype f -print
}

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
  replay_timeout="$(replay_timeout "$id")"
  start="$(date +%s)"
  seeds_count=0
  seeds_max=0
  if [ -d "$seeds" ]; then
    seeds_count="$(corpus_files "$seeds" | wc -l)"
    seeds_max="$(corpus_files "$seeds" | xargs -r -d '\n' stat -L -c %s | sort -n | tail -n 1)"
  fi
  if [ "$seeds_count" -eq 0 ]; then
    # Every target keeps its seeds (and the inputs it once failed on) in fuzz/corpus/<name>/.
    echo "fuzz: $name FAILED: no seeds in fuzz/corpus/$id"
    echo "fuzz/corpus/$id is missing or empty" >"$logs/$name.fuzz.log"
    echo "$logs/$name.fuzz.log" >"$logs/$name.failed"
    exit 1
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
    -print_final_stats=1 "$work" "$seeds" >"$logs/$name.fuzz.log" 2>&1; then
    if grep -q 'INITED' "$logs/$name.fuzz.log"; then
      echo "fuzz: $name FAILED fuzzing ($(($(date +%s) - start))s)"
    else
      echo "fuzz: $name FAILED replaying fuzz/corpus/$id or $work ($(($(date +%s) - start))s)"
    fi
    echo "$logs/$name.fuzz.log" >"$logs/$name.failed"
    exit 1
  fi
  # libFuzzer prints its statistics when it ends its run; a target whose set-up ends the
  # process (with status 0) has replayed and fuzzed nothing, and fails.
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.fuzz.log" | tail -n 1)"
  if [ -z "$runs" ] || ! grep -q '^Done [0-9]* runs' "$logs/$name.fuzz.log"; then
    echo "fuzz: $name FAILED: it ended before libFuzzer ran it (no run statistics;" \
      "log $logs/$name.fuzz.log) ($(($(date +%s) - start))s)"
    echo "$logs/$name.fuzz.log" >"$logs/$name.failed"
    exit 1
  fi
  echo "fuzz: $name ok: $seeds_count seeds replayed and $runs runs in $(($(date +%s) - start))s"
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
named=0
if [ $# -gt 0 ]; then
  named=1
  for t in "$@"; do targets+=("fuzz_${t#fuzz_}"); done
else
  for f in "$PWK_FUZZ_BIN_DIR"/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets" >&2; exit 1; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$PWK_FUZZ_BIN_DIR/logs" "$PWK_FUZZ_BIN_DIR/artifacts"
rm -f "$PWK_FUZZ_BIN_DIR"/logs/*.failed

fuzzed=("${targets[@]}")
if [ "$named" = 0 ]; then
  # 1. Every corpus, in one replaying process per job, the targets dealt out in turn.
  lists=()
  for ((j = 0; j < jobs; j++)); do
    lists+=("$PWK_FUZZ_BIN_DIR/logs/replay.$j.list")
    : >"${lists[j]}"
  done
  for i in "${!targets[@]}"; do
    id="${targets[i]#fuzz_}"
    echo "${targets[i]} $(replay_timeout "$id") $repo_root/fuzz/corpus/$id $PWK_FUZZ_BIN_DIR/corpus/$id" \
      >>"${lists[i % jobs]}"
  done
  echo "fuzz: replaying the corpora of ${#targets[@]} targets, $jobs processes"
  replay_status=0
  # A single allocation beyond libFuzzer's malloc limit fails as it would under libFuzzer.
  printf '%s\n' "${lists[@]}" |
    PWK_FUZZ_REPLAY_LOGS="$PWK_FUZZ_BIN_DIR/logs" ASAN_OPTIONS="$ASAN_OPTIONS:max_allocation_size_mb=2048" \
      xargs -P "$jobs" -I{} env PWK_FUZZ_REPLAY={} "$PWK_FUZZ_BIN_DIR/pwk_fuzz" >"$PWK_FUZZ_BIN_DIR/logs/replay.out" 2>&1 ||
    replay_status=$?
  cat "$PWK_FUZZ_BIN_DIR/logs/replay.out"
  if [ "$replay_status" -ne 0 ]; then
    for log in $(sed -n 's/.*FAILED replaying.*; log \(.*\))$/\1/p' "$PWK_FUZZ_BIN_DIR/logs/replay.out"); do
      echo "==== tail of $log"
      tail -n 40 "$log"
    done
    echo "fuzz: a corpus failed its replay (add each input to fuzz/corpus/<name>/ once mended)"
    exit 1
  fi

  # 2. This commit's share of the targets.
  rotation="${PWK_FUZZ_ROTATION:-}"
  if [ -z "$rotation" ]; then
    share=$(("${PWK_FUZZ_BUDGET:-60}" * jobs / (5 + 5)))
    [ "$share" -lt 1 ] && share=1
    rotation=$(((${#targets[@]} + share - 1) / share))
  fi
  turn="$(git -C "$repo_root" rev-list --count HEAD 2>/dev/null || echo 0)"
  fuzzed=()
  for i in "${!targets[@]}"; do
    [ $(((i + turn) % rotation)) -eq 0 ] && fuzzed+=("${targets[i]}")
  done
  [ ${#fuzzed[@]} -gt 0 ] || { echo "fuzz: all ${#targets[@]} corpora replayed, no target fuzzed"; exit 0; }
fi

budget="${PWK_FUZZ_BUDGET:-60}"
if [ -z "${PWK_FUZZ_SECONDS:-}" ]; then
  PWK_FUZZ_SECONDS=$((budget * jobs / ${#fuzzed[@]} - 5))
  [ "$PWK_FUZZ_SECONDS" -lt 1 ] && PWK_FUZZ_SECONDS=1
  [ "$PWK_FUZZ_SECONDS" -gt 60 ] && PWK_FUZZ_SECONDS=60
fi
export PWK_FUZZ_SECONDS
export PWK_FUZZ_REPLAY_LIMIT="${PWK_FUZZ_REPLAY_LIMIT:-300}"

echo "fuzz: ${#fuzzed[@]} of ${#targets[@]} targets, $jobs at a time, ${PWK_FUZZ_SECONDS}s of fuzzing each"
status=0
printf '%s\n' "${fuzzed[@]}" | xargs -P "$jobs" -n 1 bash "$0" --one || status=$?

failed=("$PWK_FUZZ_BIN_DIR"/logs/*.failed)
if [ -e "${failed[0]}" ]; then
  for f in "${failed[@]}"; do
    log="$(cat "$f")"
    echo "==== $(basename "$f" .failed): tail of $log"
    tail -n 40 "$log"
  done
  echo "fuzz: ${#failed[@]} of ${#fuzzed[@]} targets failed; crash inputs in $PWK_FUZZ_BIN_DIR/artifacts/" \
    "(add each to fuzz/corpus/<name>/ once mended)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz: a target failed without a log (status $status)" >&2
  exit 1
fi
if [ "$named" = 0 ]; then
  echo "fuzz: all ${#targets[@]} corpora replayed, ${#fuzzed[@]} targets fuzzed"
else
  echo "fuzz: all ${#targets[@]} targets passed"
fi
