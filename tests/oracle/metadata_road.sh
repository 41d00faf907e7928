#!/usr/bin/env bash
# The road of a picture's metadata through `dnmeta copy`, `dnmeta lists` and `fxapply`,
# checked with exiftool, exiv2 and PIL: EXIF, XMP, IPTC and the EXIF comment written by
# exiftool into a photo are listed as exiftool lists them and come out of `dnmeta copy`
# into a re-encoded result as exiftool read them from the source; a source with GPS,
# orientation 6, a thumbnail and a maker note differs in the result only by what the road
# changes (orientation and IFD1 gone, pixel size and resolution set); fxapply turns it
# upright keeping its metadata; the result's pixels and JFIF stay; a malformed XMP packet
# costs nothing else; targets that are no JPEG stay unchanged; the DNF stream shows the
# program's picture-metadata form.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_road.py" "$build/tools/dnmeta" "$build/tools/dnf-dump" \
  "$build/tools/fxapply"
