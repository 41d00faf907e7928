#!/usr/bin/env bash
# Measures the CI budget: runs .ci/run on a fresh clone of the current commit (uncommitted
# changes are not in it) with an empty compiler cache, on two processors, and prints the
# wall time and the processor time of each phase (setup, build, tests, fuzz) and their sums.
# A benchmark, not a test. The processor time is the measure of the work: on a shared
# machine the wall time swings with the other processes' load, the processor time less, but
# it too grows on a busy machine (the processors share caches and memory bandwidth): compare
# two commits side by side, at one time, on processors of their own (PWK_CI_COMMIT below).
# The goal is a total within 25 minutes on two otherwise idle processors, and within 60
# minutes when the machine's other processors are busy (keep the other work off the two
# processors, e.g. with taskset), so that a loaded machine stays far from CI's 90-minute limit.
#   bash scripts/ci-time.sh            processors 0,1
#   PWK_CI_CPUS=0-3 bash scripts/ci-time.sh
#   PWK_CI_COMMIT=REV measures that commit instead of HEAD.
#   PWK_CI_KEEP=1 keeps the clone (its build/ci, the log) instead of removing it.
set -euo pipefail
source "$(dirname "$0")/env.sh"

cpus="${PWK_CI_CPUS:-0,1}"
commit="$(git -C "$repo_root" rev-parse "${PWK_CI_COMMIT:-HEAD}^{commit}")"
work="$(mktemp -d "${TMPDIR:-/tmp}/pwk-ci-time.XXXXXX")"
cleanup() {
  if [ -n "${PWK_CI_KEEP:-}" ]; then
    echo "ci-time: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

git clone -q --no-checkout "$repo_root" "$work/src"
git -C "$work/src" checkout -q --detach "$commit"
mkdir -p "$work/ccache"

echo "ci-time: commit $(git -C "$work/src" log -1 --format='%h %s' | cut -c1-72)"
echo "ci-time: clone $work/src, empty cache $work/ccache, processors $cpus" \
  "(nproc $(taskset -c "$cpus" nproc))"
start="$(date +%s)"
status=0
# PWK_JOBS is dropped so the jobs follow nproc, which taskset limits.
# /usr/bin/time gives the processor time of the whole run, also for a commit whose test
# script prints no phase markers with it.
(cd "$work/src" && env -u PWK_JOBS CCACHE_DIR="$work/ccache" taskset -c "$cpus" \
  /usr/bin/time -f '%U %S' -o "$work/cpu" bash .ci/run) 2>&1 | tee "$work/ci.log" || status=$?
end="$(date +%s)"

echo
echo "ci-time: phases (from the ### phase markers of scripts/test.sh): wall time, processor time"
echo "  (user + system of every process of the phase; the processor time is the work itself,"
echo "  the wall time follows the machine's load)"
awk -v end="$end" '$1 == "###" && $2 == "phase" && $4 ~ /^[0-9]+$/ {
       c = ($6 == "cpu") ? $7 : ""
       if (name != "") {
         printf "  %-8s %5ds  %5.1f min wall", name, $4 - t, ($4 - t) / 60
         if (c != "" && cpu != "") printf "   %7.0fs  %5.1f min processor", c - cpu, (c - cpu) / 60
         printf "\n"
       }
       if (name == "setup" && c != "") first = c
       name = $3; t = $4; cpu = c
     }
     END {
       if (name != "" && name != "end") printf "  %-8s %5ds  %5.1f min wall  (stopped)\n", name, end - t, (end - t) / 60
       if (name == "end" && first != "") printf "  %-8s %5s   %5s              %7.0fs  %5.1f min processor (setup to end)\n", "total", "", "", cpu - first, (cpu - first) / 60
     }' "$work/ci.log"
total=$((end - start))
printf '  %-8s %5ds  %5.1f min wall of .ci/run (goal 25 min idle, 60 min busy)\n' total "$total" "$(awk -v t="$total" 'BEGIN { print t / 60 }')"
if [ -s "$work/cpu" ]; then
  # (the last line: a failed run's file starts with "Command exited with non-zero status N")
  tail -n 1 "$work/cpu" | awk '{ printf "  %-8s %7.0fs  %5.1f min processor of the whole .ci/run (user %.0f + system %.0f)\n", "run", $1 + $2, ($1 + $2) / 60, $1, $2 }'
fi
if [ -d "$work/src/build/ci" ]; then
  echo "  build size on disk: $(du -sh "$work/src/build/ci" | cut -f1), cache $(du -sh "$work/ccache" | cut -f1)"
fi
if [ "$status" -ne 0 ]; then
  echo "ci-time: .ci/run FAILED (status $status)"
fi
exit "$status"
