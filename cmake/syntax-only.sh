#!/bin/sh
# Compiler launcher of the header check: its objects are never linked, so a header's
# translation unit is only parsed and checked (-fsyntax-only, about a third cheaper than
# compiling it), and the object named by -o is left empty for the build tool. Anything
# else (the precompiled header) compiles as usual.
out=""
prev=""
for arg in "$@"; do
  [ "$prev" = "-o" ] && out="$arg"
  prev="$arg"
done
case "$out" in
  *.o)
    "$@" -fsyntax-only && : >"$out"
    ;;
  *)
    exec "$@"
    ;;
esac
