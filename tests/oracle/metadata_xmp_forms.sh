#!/usr/bin/env bash
# XMP packets in every form the XMP standard allows (the xpacket wrapper or none, x:xmpmeta
# or rdf:RDF roots, UTF-16 and UTF-32 with or without byte-order mark, Extended XMP), written
# by exiftool or by a Python script, read by `dnmeta xmp` and `dnmeta lists` and carried by
# `dnmeta copy`: exiftool -XMP:all on the result equals the source (or the same packet in
# UTF-8), the result's packet is UTF-8, and Extended XMP follows it unchanged.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_xmp_forms.py" "$build/tools/dnmeta"
