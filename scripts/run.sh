#!/usr/bin/env bash
# Sets up, builds the release configuration and starts the worker with the given arguments.
set -euo pipefail
build="$(bash "$(dirname "$0")/build.sh")"
exec "$build/plenwick-worker" "$@"
