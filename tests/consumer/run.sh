#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the consumer against it twice, through
# find_package and through pkg-config; each build must link libZVScreenCapture.so.0 from the
# prefix, see only normalised paths, and capture a frame.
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
libdir=$(sed -n 's/^ZV_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$prefix/$libdir/libZVScreenCapture.so.0" ] ||
    { echo "FAIL: no $libdir/libZVScreenCapture.so.0 in the prefix"; exit 1; }

# One path, without "." or ".." components or doubled separators.
normalised() { case "$1/" in *//* | */./* | */../*) return 1 ;; esac; }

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
    if [ "$(readlink -f "$resolved")" != "$(readlink -f "$prefix/$libdir/libZVScreenCapture.so.0")" ]; then
        echo "FAIL: $exe loads the library from '$resolved'"
        exit 1
    fi
    "$exe"
}

echo "== find_package(ZVScreenCapture)"
"$cmake" -S "$here" -B "$scratch/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >"$scratch/cmake.log"
for what in library include; do
    path=$(sed -n "s/^-- ZVScreenCapture $what: //p" "$scratch/cmake.log")
    normalised "$path" && [ "${path#"$prefix"/}" != "$path" ] ||
        { echo "FAIL: the CMake package gives the $what as '$path'"; exit 1; }
done
"$cmake" --build "$scratch/cmake-build" >/dev/null
check_binary "$scratch/cmake-build/capture_consumer"

echo "== pkg-config zv-screen-capture"
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs zv-screen-capture)
[ "$flags" = "-I$prefix/include -L$prefix/$libdir -lZVScreenCapture " ] ||
    { echo "FAIL: pkg-config gives '$flags'"; exit 1; }
mkdir -p "$scratch/make-build"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" \
    make -s -C "$here" O="$scratch/make-build"
check_binary "$scratch/make-build/capture_consumer"

rm -rf "$scratch"
