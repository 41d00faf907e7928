#!/usr/bin/env bash
# Installs the build and test dependencies on a Debian 12 machine (run as root, or with sudo).
#   bash scripts/setup.sh            everything: the worker's, the tests', benchmarks' and oracles'
#   bash scripts/setup.sh --worker   only what building and running the worker and its tools needs
# Idempotent: packages already present are not touched, and the package lists are
# refreshed at most once per run.
set -euo pipefail

worker_packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  # libraries the worker links
  libzmq3-dev zlib1g-dev
  libzip-dev
  liblcms2-dev  # ICC profiles of the image library
  libxml2-dev  # XMP packets
  libfreetype-dev libfontconfig-dev fonts-dejavu-core  # text of the off-screen canvas
  libjpeg62-turbo-dev libpng-dev libopenjp2-7-dev libraw-dev  # the codec library's JPEG, PNG, JPEG 2000 and camera RAW
  libcurl4-openssl-dev openssl  # the web-API client's HTTP layer
  python3 python3-zmq  # tools/pwk-request, the request tool
  python3-pil python3-numpy  # fxapply gallery's drawing of its sample packages (tools/gallery/sample_*.py)
)

packages=(
  "${worker_packages[@]}"
  # test and benchmark frameworks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  lld  # links the sanitized clang programs of the CI build
  rapidjson-dev  # header-only speed yardstick of the JSON benchmark, never part of the worker
  libcairo2-dev  # drawing yardstick of the drawing benchmark, never part of the worker
  liblcms2-utils  # transicc, the colour-transform oracle
  pngcheck libopenjp2-tools  # PNG and JPEG 2000 oracles: pngcheck, opj_compress, opj_decompress
  libraw-bin  # camera RAW oracles: dcraw_emu, raw-identify, simple_dcraw
  # independent oracles used by the tests
  imagemagick python3-pil python3-numpy libimage-exiftool-perl libtiff-tools
  python3-opencv  # floodFill, inRange, fillPoly: the selection oracles and benchmark peer
  zip unzip  # archives for the zip handler's tests, and their reference reader
  libxml2-utils  # xmllint: generated XMP packets are well-formed
  exiv2 libjpeg-turbo-progs  # metadata oracles and benchmark: exiv2 -pS/-pa, cjpeg
  gettext  # msgfmt, msgcat, msgattrib: catalogues for the translation tests, template checks
  libvips-tools  # vips: the resampling oracle and benchmark
  netpbm  # bmptopnm, pamtowinicon, winicontopam, ppmtopcx, pcxtoppm: the BMP, icon and PCX oracles
  ghostscript  # gs: renders the PostScript writer's pages
  time  # /usr/bin/time: wall time and peak RSS of the fxapply benchmark
  python3-scipy  # exact Euclidean distances, the yardstick of the chamfer distance fields
  python3-colormath  # CIE observer tables of tools/blackbody_table.py (the black-body colour table)
  python3-shapely  # point-in-polygon and distance oracle of the geometry routines
  python3-cairo  # drawing yardstick of the vector object painter's oracle
  python3-olefile  # reads back the compound files of the drag-and-drop storage media
  unrtf  # reads the RTF documents of the text formats back to their text
  # a German locale, to show that numbers keep their '.' whatever the locale
  locales
  # zone rules of the date conversions (Python's zoneinfo, their oracle, reads the same files)
  tzdata
  ffmpeg  # ffprobe and ffmpeg: the AVI oracle (our files played, theirs read)
  libwmf-bin  # wmf2gd: a second WMF renderer beside the metafile player
  python3-pyftpdlib  # the loopback FTP server of the URL tests
  python3-ezdxf  # writes the DXF drawings the object import and viewtool --objects are checked against
)

case "${1:-}" in
  --worker) packages=("${worker_packages[@]}") ;;
  "") ;;
  *)
    echo "usage: bash scripts/setup.sh [--worker]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The German locale the locale-independence tests switch to.
if [ "${1:-}" != --worker ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
