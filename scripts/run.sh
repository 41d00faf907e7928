#!/usr/bin/env bash
# Sets up, builds the release configuration of the worker and starts it with the given
# arguments, in the foreground. The worker comes first: its tools (dnf-dump, vfs-cat,
# rastertool, ...) build afterwards in the background, at a lower priority and in a session
# of their own (Ctrl+C ends the worker, not their build), their output in
# build/release/tools-build.log. tools/pwk-request, the request tool, is a script and needs
# no build. A later start (the thumbnail worker beside the IO worker, say) stops a tools
# build that still runs, builds its worker (nothing, when nothing changed) and starts the
# tools build again.
set -euo pipefail
source "$(dirname "$0")/env.sh"
build="$repo_root/build/release"
pidfile="$build/.pwk-tools-build.pid"

# A tools build of an earlier start gives way: two builds of one folder must not run at once
# (scripts/build.sh would wait for it to end).
if pid="$(cat "$pidfile" 2>/dev/null)" && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
  echo "run.sh: stopping the tools build of an earlier start; it starts again after the worker's" >&2
  kill -TERM -- "-$pid" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
fi
bash "$repo_root/scripts/build.sh" plenwick-worker >/dev/null

log="$build/tools-build.log"
echo "run.sh: the tools build in the background, log $log" >&2
# setsid makes the build the leader of a process group of its own (its id in the pid file);
# from a subshell that ends at once, the build is nobody's child here, and the worker, which
# replaces this shell, has no child it does not know of.
(setsid bash -c 'echo $$ >"$1"; exec nice -n 10 bash "$2"' pwk-tools-build "$pidfile" \
  "$repo_root/scripts/build.sh" </dev/null >"$log" 2>&1 &)
exec "$build/plenwick-worker" "$@"
