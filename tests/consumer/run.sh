#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the consumer against it twice, through
# find_package and through pkg-config; each build must link libZVScreenCapture.so.0 from the
# prefix and capture a frame.
#   run.sh <build dir> <scratch dir> [cmake]
set -euo pipefail
build=$1
scratch=$2
cmake=${3:-cmake}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

check_binary() {
    local exe=$1 needed
    needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(libZVScreenCapture[^]]*\)\]/\1/p')
    if [ "$needed" != libZVScreenCapture.so.0 ]; then
        echo "FAIL: $exe needs '${needed}', expected libZVScreenCapture.so.0"
        exit 1
    fi
    # The library must come from the prefix, not from the build tree.
    local resolved
    resolved=$(ldd "$exe" | sed -n 's/.*libZVScreenCapture.so.0 => \([^ ]*\).*/\1/p')
    if [ "$(readlink -f "$resolved")" != "$(readlink -f "$prefix/lib/libZVScreenCapture.so.0")" ]; then
        echo "FAIL: $exe loads the library from '$resolved'"
        exit 1
    fi
    "$exe"
}

echo "== find_package(ZVScreenCapture)"
"$cmake" -S "$here" -B "$scratch/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
"$cmake" --build "$scratch/cmake-build" >/dev/null
check_binary "$scratch/cmake-build/capture_consumer"

echo "== pkg-config zv-screen-capture"
mkdir -p "$scratch/make-build"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" \
    make -s -C "$here" O="$scratch/make-build"
check_binary "$scratch/make-build/capture_consumer"

rm -rf "$scratch"
