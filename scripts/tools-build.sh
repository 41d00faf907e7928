#!/usr/bin/env bash
# The background tools build of scripts/run.sh, and how a later start makes it give way.
#   tools-build.sh start BUILD LOG COMMAND...   runs COMMAND (at a lower priority) as the
#       leader of a process group and session of its own, detached, its output in LOG
#   tools-build.sh stop BUILD                   stops such a build of BUILD that still runs,
#       group and all, and waits up to a minute for it to end
# The running build holds BUILD/.pwk-tools-build.lock for its whole life (every process of
# it inherits the descriptor) and its process group id is in BUILD/.pwk-tools-build.pid,
# which the leader removes as it ends. A pid file alone would not do: one left by a build
# that was killed outright names, hours later, whatever process group has come to hold that
# id. So stop signals a group only while one of the group's own processes holds the lock open
# (a group with a live member keeps its id, which cannot have been given to another); that
# holds too when the leader was killed outright (kill -9) and its compilers and ninja, its
# orphans, go on. A pid file whose group holds no lock is removed untouched.
# LOG is emptied only by the start that takes the lock: a second start while a build runs
# leaves that build's log alone.
set -euo pipefail
what="${1:-}"
build="${2:-}"
if [ -z "$build" ] || { [ "$what" != start ] && [ "$what" != stop ]; } || { [ "$what" = start ] && [ $# -lt 4 ]; }; then
  echo "usage: tools-build.sh start BUILD LOG COMMAND... | stop BUILD" >&2
  exit 2
fi
pidfile="$build/.pwk-tools-build.pid"
lock="$build/.pwk-tools-build.lock"
tag=pwk-tools-build

if [ "$what" = start ]; then
  log="$3"
  shift 3
  mkdir -p "$build"
  # From a subshell that ends at once, the build is nobody's child here: the caller (the
  # worker, which replaces run.sh's shell) has no child it does not know of.
  (setsid bash -c '
    pidfile="$1" lock="$2" log="$3"
    shift 3
    exec 8>>"$lock"
    flock -n 8 || { echo "tools-build.sh: another tools build of this folder runs" >&2; exit 1; }
    exec >"$log" 2>&1
    echo $$ >"$pidfile"
    trap '\''rm -f "$pidfile"'\'' EXIT
    trap '\''exit 143'\'' TERM
    trap '\''exit 130'\'' INT
    trap '\''exit 129'\'' HUP
    nice -n 10 "$@"' "$tag" "$pidfile" "$lock" "$log" "$@" </dev/null &)
  exit 0
fi

[ -f "$pidfile" ] || exit 0
# The lock is free: no tools build runs, and the file is a leftover of one that was killed.
if [ ! -e "$lock" ] || flock -n "$lock" true; then
  rm -f "$pidfile"
  exit 0
fi
pid="$(cat "$pidfile" 2>/dev/null || true)"
case "$pid" in '' | *[!0-9]*) exit 0 ;; esac
lock_path="$(readlink -f "$lock")"
# A process of group $pid that has the lock open: the build itself, or what is left of it.
group_holds_lock() {
  local p fd
  for p in $(ps -e -o pid=,pgid= 2>/dev/null | awk -v g="$pid" '$2 == g { print $1 }'); do
    for fd in /proc/"$p"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "$lock_path" ] && return 0
    done
  done
  return 1
}
if ! group_holds_lock; then
  # The lock is held by something else (a build that has just begun and not yet written its
  # id, say): nothing is signalled.
  exit 0
fi
echo "run.sh: stopping the tools build of an earlier start; it starts again after the worker's" >&2
kill -TERM -- "-$pid" 2>/dev/null || true
if ! flock -w 60 "$lock" true; then
  echo "run.sh: the tools build of an earlier start did not end within a minute; killing it" >&2
  group_holds_lock && kill -KILL -- "-$pid" 2>/dev/null
  flock -w 10 "$lock" true || echo "run.sh: the tools build of an earlier start still holds its lock" >&2
fi
# A leader killed outright left its pid file.
[ "$(cat "$pidfile" 2>/dev/null || true)" = "$pid" ] && rm -f "$pidfile"
exit 0
