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

# A tools build of an earlier start gives way: two builds of one folder must not run at once
# (scripts/build.sh would wait for it to end).
bash "$repo_root/scripts/tools-build.sh" stop "$build"
bash "$repo_root/scripts/build.sh" plenwick-worker >/dev/null

log="$build/tools-build.log"
echo "run.sh: the tools build in the background, log $log" >&2
bash "$repo_root/scripts/tools-build.sh" start "$build" "$log" bash "$repo_root/scripts/build.sh"
exec "$build/plenwick-worker" "$@"
