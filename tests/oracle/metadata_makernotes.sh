#!/usr/bin/env bash
# Maker notes through the imaging library's EXIF reading and writing, checked with exiftool
# -MakerNotes:all: a note of each of the ten layouts the library knows (Sony CAM and DSC,
# Nikon with its own TIFF header, Casio's big-endian one, Epson, old Nikon, Panasonic,
# Fujifilm's IFD offset, Leica, Olympus with offsets from the EXIF start) and of layouts it
# does not know (newer Olympus and Pentax notes, a Nikon header of another version, Sigma's
# offsets from the EXIF start), built by a Python script into JPEGs and TIFFs of both byte
# orders, with the note near the directories or far behind them, read the same after
# `ieconv -exif` (JPEG to JPEG) and `ieconv -io` (TIFF to JPEG and to TIFF; every layout,
# also those counting from the EXIF start), and exiftool -validate adds no warning.
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_makernotes.py" "$build/tools/ieconv"
