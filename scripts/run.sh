#!/usr/bin/env bash
# Sets up, builds the release configuration of the worker and starts it with the given
# arguments, in the foreground. The worker comes first: its tools (dnf-dump, vfs-cat,
# rastertool, ...) build afterwards in the background, at a lower priority and in a session
# of their own (Ctrl+C ends the worker, not their build), their output in
# build/release/tools-build.log. tools/pwk-request, the request tool, is a script and needs
# no build.
set -euo pipefail
source "$(dirname "$0")/env.sh"
build="$repo_root/build/release"

# True when ninja has nothing to do for the targets given (all without any).
up_to_date() {
  [ -f "$build/build.ninja" ] && ninja -C "$build" -n "$@" 2>/dev/null | grep -q '^ninja: no work to do'
}

# An up-to-date worker starts at once, even while a tools build of an earlier start runs
# (scripts/build.sh would wait for it).
if ! up_to_date plenwick-worker; then
  bash "$repo_root/scripts/build.sh" plenwick-worker >/dev/null
fi
if ! up_to_date; then
  log="$build/tools-build.log"
  echo "run.sh: the tools build in the background, log $log" >&2
  # From a subshell that ends at once: the build is nobody's child here, and the worker,
  # which replaces this shell, has no child it does not know of.
  (setsid nice -n 10 bash "$repo_root/scripts/build.sh" </dev/null >"$log" 2>&1 &)
fi
exec "$build/plenwick-worker" "$@"
