# Sourced by the build scripts: how ccache is used for this checkout.
# Paths below the checkout are hashed relative to it, so another clone on this machine (CI) reuses the cache.
export CCACHE_BASEDIR="$PWD"
# Objects carry debug information, for which ccache would also hash the build folder's absolute path; leaving
# it out lets a fresh clone (CI) reuse what another checkout on this machine compiled.
export CCACHE_NOHASHDIR=1
# The ordinary and the sanitized build together outgrow ccache's default 5 GB, which would evict one
# build's objects while compiling the other; a larger bound for these runs keeps both.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-16G}"
# Files compiled against the shared precompiled header are cached too; the header's own build time and the
# defines it saw are not part of what a file compiles to.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
