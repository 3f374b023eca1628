#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a scratch root (dpkg -x) and checks
# what a machine gets from it: the files, the library's SONAME and exports, the dependencies
# (every shared library a binary needs comes from the package itself or from a package it
# depends on), and that apt would install it here.
#   run.sh <build dir> <scratch dir> [cpack]
set -euo pipefail
build=$1
scratch=$2
cpack=${3:-cpack}
cmake=cmake
case $cpack in */*) [ -f "${cpack%/*}/cmake" ] && cmake=${cpack%/*}/cmake ;; esac

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Files, and how each is to be found.
expect_file() { [ -f "$root$1" ] && [ ! -L "$root$1" ] || fail "missing file $1"; }
expect_link() { [ "$(readlink "$root$1" 2>/dev/null)" = "$2" ] || fail "$1 should link to $2"; }
expect_file /usr/bin/zv-remote-input
expect_file /usr/bin/zv-updater
expect_file /usr/lib/libZVScreenCapture.so.0.1.0
expect_link /usr/lib/libZVScreenCapture.so.0 libZVScreenCapture.so.0.1.0
expect_link /usr/lib/libZVScreenCapture.so libZVScreenCapture.so.0
expect_file /usr/include/zv_screen_capture.h
expect_file /usr/lib/cmake/ZVScreenCapture/ZVScreenCaptureConfig.cmake
expect_file /usr/lib/cmake/ZVScreenCapture/ZVScreenCaptureConfigVersion.cmake
expect_file /usr/lib/pkgconfig/zv-screen-capture.pc
for f in /usr/bin/zv-remote-input /usr/bin/zv-updater; do
    [ -x "$root$f" ] || fail "$f is not executable"
done
unexpected=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort |
    grep -vxF -e /usr/bin/zv-remote-input -e /usr/bin/zv-updater \
        -e /usr/lib/libZVScreenCapture.so.0.1.0 -e /usr/lib/libZVScreenCapture.so.0 \
        -e /usr/lib/libZVScreenCapture.so -e /usr/include/zv_screen_capture.h \
        -e /usr/lib/cmake/ZVScreenCapture/ZVScreenCaptureConfig.cmake \
        -e /usr/lib/cmake/ZVScreenCapture/ZVScreenCaptureConfigVersion.cmake \
        -e /usr/lib/pkgconfig/zv-screen-capture.pc || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

# The library: SONAME, and exactly the five functions exported.
lib=$root/usr/lib/libZVScreenCapture.so.0.1.0
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libZVScreenCapture.so.0 ] || fail "SONAME is '$soname'"
exports=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "zv_last_stop_error_code zv_last_stop_error_message zv_set_stop_callback zv_start_capture zv_stop_capture " ] ||
    fail "exports are: $exports"

# The .pc file points into whatever root it was unpacked to.
pc_libs=$(PKG_CONFIG_PATH=$root/usr/lib/pkgconfig pkg-config --libs zv-screen-capture)
[ "$(readlink -f "$(echo "$pc_libs" | sed -n 's/.*-L\([^ ]*\).*/\1/p')")" = "$(readlink -f "$root/usr/lib")" ] ||
    fail "pkg-config --libs gives '$pc_libs'"

# The packaged CMake package and header serve a host build (the consumer of tests/consumer).
consumer=$(cd "$(dirname "$0")/../consumer" && pwd)
if "$cmake" -S "$consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
    >"$scratch/consumer.log" 2>&1 && "$cmake" --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1; then
    "$scratch/consumer/capture_consumer" >>"$scratch/consumer.log" 2>&1 ||
        fail "consumer built against the package captured no frame: $(cat "$scratch/consumer.log")"
else
    fail "consumer does not build against the package: $(cat "$scratch/consumer.log")"
fi

# Dependencies: each DT_NEEDED library resolves to a file of a package in Depends (or to the
# package's own library).
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
dep_names=" $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | tr '\n' ' ') "
for elf in "$root/usr/bin/zv-remote-input" "$root/usr/bin/zv-updater" "$lib"; do
    for needed in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ "$needed" = libZVScreenCapture.so.0 ] && continue
        path=$(ldconfig -p | awk -v n="$needed" '!found && $1 == n && /x86-64/ {print $NF; found = 1}')
        [ -n "$path" ] || { fail "$(basename "$elf") needs $needed, which is not on this machine"; continue; }
        owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
            dpkg -S "/usr$path" 2>/dev/null || true)
        owner=${owner%%:*}
        case "$dep_names" in
            *" $owner "*) ;;
            *) fail "$(basename "$elf") needs $needed (package '${owner:-?}'), not in Depends" ;;
        esac
    done
done

# Installable with apt here: dependencies resolve against this machine's packages.
if command -v apt-get >/dev/null; then
    if ! apt-get install -s -o Debug::NoLocking=1 --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1; then
        cat "$scratch/apt.log"
        fail "apt-get would not install the package"
    fi
fi

# The unpacked programs run.
help=$("$root/usr/bin/zv-remote-input" --help || true)
[ "${help%%$'\n'*}" = "zv-remote-input 0.1.0" ] || fail "unpacked zv-remote-input --help gives: $help"
status=0
"$root/usr/bin/zv-updater" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "unpacked zv-updater without arguments exited $status, expected 2"

[ "$fails" -eq 0 ] || exit 1
rm -rf "$scratch"
echo "package: ok"
