#!/usr/bin/env bash
# Builds the release configuration (after setup); prints the build folder.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$repo_root"
bash scripts/setup.sh >&2
build="$repo_root/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPWK_TESTS=OFF >&2
cmake --build "$build" -j "$jobs" >&2
echo "$build"
