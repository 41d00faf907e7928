#!/usr/bin/env bash
# Compares CI's processor time of two commits under one load: scripts/ci-time.sh of each
# commit on processor sets of their own, all at once, and prints the ratio of the new
# commit's processor time to the old one's. A benchmark, not a test.
#
# On a shared machine the processor time of a run grows with the load of the others (the
# processors share caches, memory bandwidth and the host; page faults and TLB flushes cost
# more on a busy host). Runs started together do not stay under one load: the faster commit
# ends first, and the slower one's last minutes run on a quieter machine. So a set whose
# measured run has ended runs its commit again (a filler, not counted) until every measured
# run has ended; the fillers are then stopped and their clones removed.
#   bash scripts/ci-compare.sh OLD [NEW]    NEW defaults to HEAD
#   PWK_CMP_OLD_CPUS="0,1 4,5" PWK_CMP_NEW_CPUS="2,3 6,7"   the sets (the defaults): one
#       measured run of the commit per set. Each commit has a set in either half of the
#       machine: the halves need not be alike (one build's whole test run took 2,892
#       processor-seconds on processors 0-3 and 2,481 on 4-7 a quarter of an hour later).
#   PWK_CMP_RUNNER=PATH     what runs one measurement (default scripts/ci-time.sh; it gets
#       PWK_CI_CPUS and PWK_CI_COMMIT and prints a line "  run ... NNNs ... processor ...")
#   PWK_CMP_OUT=DIR         keeps the logs there (default: a temporary folder, removed
#       unless a run failed)
#   PWK_CMP_POLL=SECONDS    how often an ended set is refilled (default 5)
set -euo pipefail
source "$(dirname "$0")/env.sh"

usage() {
  echo "usage: bash scripts/ci-compare.sh OLD [NEW]   (commits; NEW defaults to HEAD)"
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "" | -*) usage >&2; exit 2 ;;
esac
[ $# -le 2 ] || { usage >&2; exit 2; }
old="$(git -C "$repo_root" rev-parse -q --verify "$1^{commit}")" || { echo "ci-compare: no commit $1" >&2; exit 2; }
new="$(git -C "$repo_root" rev-parse -q --verify "${2:-HEAD}^{commit}")" || { echo "ci-compare: no commit ${2:-HEAD}" >&2; exit 2; }
read -r -a old_sets <<< "${PWK_CMP_OLD_CPUS:-0,1 4,5}"
read -r -a new_sets <<< "${PWK_CMP_NEW_CPUS:-2,3 6,7}"
runner="${PWK_CMP_RUNNER:-$repo_root/scripts/ci-time.sh}"
out="${PWK_CMP_OUT:-}"
if [ -z "$out" ]; then
  out="$(mktemp -d "${TMPDIR:-/tmp}/pwk-ci-compare.XXXXXX")"
  # (kept when a run failed, for its log)
  trap '[ -n "${keep:-}" ] || rm -rf "$out"' EXIT
fi
mkdir -p "$out"

# Every set with its commit and kind; the old commit's sets first.
sets=("${old_sets[@]}" "${new_sets[@]}")
commits=()
kinds=()
for _ in "${old_sets[@]}"; do commits+=("$old"); kinds+=(old); done
for _ in "${new_sets[@]}"; do commits+=("$new"); kinds+=(new); done
poll="${PWK_CMP_POLL:-5}"
# A run is a CI run like any other: the comparison's own settings, all read above, stay out
# of its environment (the CI's test of this script would otherwise write to PWK_CMP_OUT).
unset "${!PWK_CMP_@}"
start_run() {  # COMMIT CPUS LOG: starts one run in a process group of its own, its pid in $started
  setsid env PWK_CI_CPUS="$2" PWK_CI_COMMIT="$1" bash "$runner" > "$3" 2>&1 &
  started=$!
}
# The measured runs: one per set.
pids=()
logs=()
for i in "${!sets[@]}"; do
  logs+=("$out/${kinds[i]}-${sets[i]//,/_}.log")
  start_run "${commits[i]}" "${sets[i]}" "${logs[i]}"
  pids+=("$started")
done
measured_alive() {
  local p
  for p in "${pids[@]}"; do
    kill -0 "$p" 2>/dev/null && return 0
  done
  return 1
}
stop_fillers() {
  local p
  # A filler started in the last poll may not lead its process group yet: then it is
  # stopped alone, before it runs anything.
  for p in "${fillers[@]}"; do
    kill -TERM -- "-$p" 2>/dev/null || kill -TERM "$p" 2>/dev/null || true
  done
  for p in "${fillers[@]}"; do
    wait "$p" 2>/dev/null || true
  done
}
fillers=()
trap 'stop_fillers; for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done; exit 130' INT TERM
declare -A filler_of=()
while measured_alive; do
  for i in "${!sets[@]}"; do
    kill -0 "${pids[i]}" 2>/dev/null && continue
    f="${filler_of[$i]:-}"
    if [ -z "$f" ] || ! kill -0 "$f" 2>/dev/null; then
      start_run "${commits[i]}" "${sets[i]}" "$out/filler-${sets[i]//,/_}.log"
      filler_of[$i]="$started"
      fillers+=("$started")
    fi
  done
  sleep "$poll"
done
stop_fillers

# "  run      NNNNs ..." is ci-time.sh's line for the whole .ci/run.
status=0
seconds() {
  awk '$1 == "run" && $2 ~ /^[0-9]+s$/ { sub(/s$/, "", $2); print $2 }' "$1" | tail -n 1
}
sum_old=0 n_old=0 sum_new=0 n_new=0
for i in "${!logs[@]}"; do
  s="$(seconds "${logs[i]}")"
  label="${kinds[i]} ${commits[i]:0:8}"
  if [ -z "$s" ] || grep -q "^ci-time: .ci/run FAILED" "${logs[i]}"; then
    echo "ci-compare: $label on ${sets[i]}: no figure (the run failed; log ${logs[i]})" >&2
    status=1
    keep=1
    continue
  fi
  echo "ci-compare: $label on processors ${sets[i]}: $s processor-seconds ($(grep -m1 '^  total .*wall of' "${logs[i]}" | awk '{ print $3 }') minutes wall)"
  if [ "${kinds[i]}" = old ]; then
    sum_old=$((sum_old + s)); n_old=$((n_old + 1))
  else
    sum_new=$((sum_new + s)); n_new=$((n_new + 1))
  fi
done
if [ "$n_old" -gt 0 ] && [ "$n_new" -gt 0 ]; then
  awk -v so="$sum_old" -v no="$n_old" -v sn="$sum_new" -v nn="$n_new" 'BEGIN {
    o = so / no; n = sn / nn
    printf "ci-compare: processor time new/old %.3f (%.0f against %.0f, %+.1f %%)\n", n / o, n, o, 100 * (n - o) / o
  }'
fi
exit "$status"
