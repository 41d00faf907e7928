#!/usr/bin/env bash
# Starts the built worker beside gettext catalogues made with msgfmt and talks to it with
# pyzmq: "setLanguage" (also many at once), the separators of the numeric locale, and the
# localize mode.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/localisation_worker.py" "$build"
