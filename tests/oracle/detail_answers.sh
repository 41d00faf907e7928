#!/usr/bin/env bash
# Every "detail" asked of a real IO worker is answered: a legal 16384 x 16383 G4 page whose
# detail passes the per-image limit, the same bound made small with its legal neighbour, and
# the other details without a picture get an error reply saying why (see detail_answers.py).
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/detail_answers.py" "$build"
