# Shared settings of the build scripts (sourced).
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$repo_root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CCACHE_NOHASHDIR=1
# Parallel jobs of builds, tests and fuzz targets: the processors this process may run on
# (nproc honours taskset), unless PWK_JOBS says otherwise.
jobs="${PWK_JOBS:-$(nproc)}"
