# Sourced by the benchmarks that time one of our tools. bench_tool BUILD TARGET builds the
# tool TARGET into BUILD/tools (a release configuration without tests, configured when the
# folder is new) unless it is there already; $repo is the source tree.
bench_tool() {
  local build="$1" target="$2"
  [ -x "$build/tools/$target" ] && return 0
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPWK_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$target" >/dev/null
}
