#!/usr/bin/env bash
# The road of a picture's metadata through `dnmeta copy` and `dnmeta lists`, checked with
# exiftool, exiv2 and PIL: XMP, IPTC and the EXIF comment written by exiftool into a photo
# are listed as exiftool lists them and come out of `dnmeta copy` into a re-encoded
# result as exiftool read them from the source; the result's pixels and JFIF stay; a
# malformed XMP packet costs nothing else; targets that are no JPEG stay unchanged; the
# DNF stream shows the program's picture-metadata form.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec /usr/bin/python3 "$(dirname "$0")/metadata_road.py" "$build/tools/dnmeta" "$build/tools/dnf-dump"
