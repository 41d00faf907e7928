#!/usr/bin/env bash
# The background tools build of scripts/run.sh, and how a later start makes it give way.
#   tools-build.sh start BUILD LOG COMMAND...   runs COMMAND (at a lower priority) as the
#       leader of a process group and session of its own, detached, its output in LOG
#   tools-build.sh stop BUILD                   stops such a build of BUILD that still runs,
#       and waits up to a minute for it to end
# The running build holds BUILD/.pwk-tools-build.lock for its whole life and its process
# group id is in BUILD/.pwk-tools-build.pid, which it removes as it ends. A pid file alone
# would not do: one left by a build that was killed outright names, hours later, whatever
# process group has come to hold that id. So stop signals a group only while the lock is
# held (the group that holds it still exists, so its id cannot have been given to another)
# and only when that group's leader is still the tools build; a pid file that no running
# build holds is removed untouched.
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
    pidfile="$1" lock="$2"
    shift 2
    exec 8>"$lock"
    flock -n 8 || { echo "tools-build.sh: another tools build of this folder runs" >&2; exit 1; }
    echo $$ >"$pidfile"
    trap '\''rm -f "$pidfile"'\'' EXIT
    trap '\''exit 143'\'' TERM
    trap '\''exit 130'\'' INT
    trap '\''exit 129'\'' HUP
    nice -n 10 "$@"' "$tag" "$pidfile" "$lock" "$@" </dev/null >"$log" 2>&1 &)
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
# The leader is the tools build's own shell ($0 of its command line) and leads its group.
is_build() {
  [ -r "/proc/$pid/cmdline" ] && tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qx "$tag" &&
    [ "$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$pid" ]
}
is_build || exit 0
echo "run.sh: stopping the tools build of an earlier start; it starts again after the worker's" >&2
kill -TERM -- "-$pid" 2>/dev/null || true
flock -w 60 "$lock" true || echo "run.sh: the tools build of an earlier start did not end within a minute" >&2
