#!/usr/bin/env bash
# Camera-like JPEGs built by camera_exif.py on a JPEG PIL writes: maker notes of 17 layouts
# (Canon with its offset footer, Nikon's three with the preview directory, Olympus' old one
# and the E-1's with nested directories, Sanyo, Casio's two, Sigma, Panasonic, Sony, Pentax,
# Fujifilm, Konica Minolta, Ricoh, Apple) in both byte orders, IFD1 thumbnails (also one cut
# short and one that is no JPEG), EXIF tags the image library's fields do not hold
# (ComponentsConfiguration, CustomRendered, SubjectArea, the lens tags), a latitude without
# its reference, user comments of three codes, a note behind a gap and a SPIFF header in
# front. Each is re-saved by the image library (`ieconv -exif`) and edited in place by the
# metadata library (`dnmeta exif-edit F F ImageDescription=Edited`): exiftool -a -u -n reads
# the same IFD0, ExifIFD, InteropIFD, GPS, IFD1 and maker-note values as before (but the
# description set), the thumbnail's bytes are the same, -validate adds no warning, and the
# edit leaves every JPEG segment in its place. Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_camera_exif.py" "$build/tools/ieconv" "$build/tools/dnmeta"
