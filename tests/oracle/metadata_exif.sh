#!/usr/bin/env bash
# The EXIF data object through `dnmeta exif`, checked with exiv2, exiftool and PIL: JPEGs
# written by exiftool (both byte orders, GPS, interop, IFD1 thumbnail, XP tags,
# sub-seconds), by exiv2 -M and by PIL list the IDs, types, counts and values of
# `exiv2 -pv`; texts and sub-second date-times equal exiftool's; the thumbnail equals
# `exiftool -b -ThumbnailImage`; maker notes built here (Canon, Nikon type 3, Panasonic,
# Pentax, Sony, Apple) give exiftool's maker-note IDs and values; a TIFF keeps only its
# descriptive tags and a PSD's EXIF resource is read.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_exif.py" "$build/tools/dnmeta"
