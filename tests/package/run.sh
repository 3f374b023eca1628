#!/usr/bin/env bash
# Builds the Debian packages with CPack, checks them with lintian, unpacks them into a scratch
# root (dpkg -x, never onto the machine) and checks what a machine gets from them: each
# package's files, the library's SONAME, exports and symbols file, the ldconfig trigger in place
# of maintainer scripts, the dependencies (every shared library a binary needs comes from its
# package or from a package it depends on), that apt would install them here, and that a host
# built against only the -dev and runtime packages (through CMake and through pkg-config)
# captures.
#   run.sh <build dir> <scratch dir> [cpack]
set -euo pipefail
build=$1
scratch=$2
cpack=${3:-cpack}
cmake=cmake
case $cpack in */*) [ -f "${cpack%/*}/cmake" ] && cmake=${cpack%/*}/cmake ;; esac
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib=/usr/lib/$arch
version=0.1.0

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

declare -A deb
for p in libzvscreencapture0 libzvscreencapture-dev zevora-native; do
    deb[$p]=$scratch/out/${p}_${version}_$(dpkg --print-architecture).deb
    [ -f "${deb[$p]}" ] || { echo "FAIL: no package $p in: $(ls "$scratch/out")"; exit 1; }
done
extra=$(cd "$scratch/out" && ls -- *.deb | grep -vxF -e "$(basename "${deb[libzvscreencapture0]}")" \
    -e "$(basename "${deb[libzvscreencapture-dev]}")" -e "$(basename "${deb[zevora-native]}")" || true)
[ -z "$extra" ] || fail "unexpected packages: $extra"

# lintian: no error and no warning (informational tags are fine).
if ! lintian --fail-on error,warning --tag-display-limit 0 "${deb[@]}" >"$scratch/lintian.log" 2>&1; then
    cat "$scratch/lintian.log"
    fail "lintian reports errors or warnings (or did not run)"
fi

# Each package's files (regular files and links), and nothing else.
doc() { echo "/usr/share/doc/$1/changelog.gz /usr/share/doc/$1/copyright"; }
declare -A files
files[libzvscreencapture0]="$lib/libZVScreenCapture.so.$version $lib/libZVScreenCapture.so.0 $(doc libzvscreencapture0)"
files[libzvscreencapture-dev]="$lib/libZVScreenCapture.so /usr/include/zv_screen_capture.h
    $lib/cmake/ZVScreenCapture/ZVScreenCaptureConfig.cmake
    $lib/cmake/ZVScreenCapture/ZVScreenCaptureConfigVersion.cmake
    $lib/pkgconfig/zv-screen-capture.pc $(doc libzvscreencapture-dev)"
files[zevora-native]="/usr/bin/zv-remote-input /usr/bin/zv-updater
    /usr/share/man/man1/zv-remote-input.1.gz /usr/share/man/man1/zv-updater.1.gz
    /usr/share/doc/zevora-native/protocol.md /usr/share/doc/zevora-native/protocol.schema.json
    $(doc zevora-native)"
root=$scratch/root
for p in "${!deb[@]}"; do
    one=$scratch/only-$p
    dpkg-deb -x "${deb[$p]}" "$one"
    dpkg-deb -x "${deb[$p]}" "$root"
    got=$(cd "$one" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort)
    want=$(printf '%s\n' ${files[$p]} | sort)
    [ "$got" = "$want" ] || fail "$p holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
    # No maintainer scripts: the library's ldconfig runs by trigger.
    control=$(dpkg-deb -I "${deb[$p]}" | awk '/^ +[0-9]+ bytes, +[0-9]+ lines/ {print $NF}' | sort | tr '\n' ' ')
    case $p in
        libzvscreencapture0) [ "$control" = "control md5sums shlibs symbols triggers " ] ||
            fail "$p control files: $control" ;;
        *) [ "$control" = "control md5sums " ] || fail "$p control files: $control" ;;
    esac
done
expect_link() { [ "$(readlink "$root$1" 2>/dev/null)" = "$2" ] || fail "$1 should link to $2"; }
expect_link "$lib/libZVScreenCapture.so.0" "libZVScreenCapture.so.$version"
expect_link "$lib/libZVScreenCapture.so" libZVScreenCapture.so.0
for f in /usr/bin/zv-remote-input /usr/bin/zv-updater; do
    [ -x "$root$f" ] || fail "$f is not executable"
done
[ "$(dpkg-deb -f "${deb[libzvscreencapture-dev]}" Depends)" = "libzvscreencapture0 (= $version)" ] ||
    fail "the -dev package depends on: $(dpkg-deb -f "${deb[libzvscreencapture-dev]}" Depends)"
for p in libzvscreencapture0 libzvscreencapture-dev; do
    [ "$(dpkg-deb -f "${deb[$p]}" Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"
done
ctl=$scratch/ctl
dpkg-deb -e "${deb[libzvscreencapture0]}" "$ctl"
[ "$(cat "$ctl/triggers")" = "activate-noawait ldconfig" ] || fail "triggers: $(cat "$ctl/triggers")"

# The library: SONAME, exactly the five functions exported, and the symbols file lists them.
so=$root$lib/libZVScreenCapture.so.$version
soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libZVScreenCapture.so.0 ] || fail "SONAME is '$soname'"
exports=$(nm -D --defined-only "$so" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "zv_last_stop_error_code zv_last_stop_error_message zv_set_stop_callback zv_start_capture zv_stop_capture " ] ||
    fail "exports are: $exports"
listed=$(sed -n 's/^ \([a-z_]*\)@Base .*/\1/p' "$ctl/symbols" | sort | tr '\n' ' ')
[ "$listed" = "$exports" ] || fail "the symbols file lists: $listed"
[ "$(head -1 "$ctl/symbols")" = 'libZVScreenCapture.so.0 libzvscreencapture0 #MINVER#' ] ||
    fail "symbols file header: $(head -1 "$ctl/symbols")"

# Hardened binaries: bound at load (BIND_NOW), read-only relocations, checked functions.
for elf in "$root/usr/bin/zv-remote-input" "$root/usr/bin/zv-updater" "$so"; do
    # (grep reads all of the output: with pipefail an early exit would fail the pipe)
    readelf -d "$elf" | grep -cE '\((BIND_NOW|FLAGS)\).*NOW' >/dev/null || fail "$(basename "$elf") is not bound now"
    readelf -lW "$elf" | grep -c GNU_RELRO >/dev/null || fail "$(basename "$elf") has no RELRO"
done
for elf in "$root/usr/bin/zv-remote-input" "$root/usr/bin/zv-updater"; do
    nm -D "$elf" | grep -c '__[a-z_]*_chk@' >/dev/null || fail "$(basename "$elf") calls no checked function"
done

# A host built against nothing but the unpacked -dev and runtime packages captures, through the
# CMake package and through pkg-config (pointed at the root the standard way), and both see
# plain paths into that root.
consumer=$(cd "$(dirname "$0")/../consumer" && pwd)
normalised() { case "$1/" in *//* | */./* | */../*) return 1 ;; esac; }
devroot=$scratch/devroot
dpkg-deb -x "${deb[libzvscreencapture0]}" "$devroot"
dpkg-deb -x "${deb[libzvscreencapture-dev]}" "$devroot"
if "$cmake" -S "$consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$devroot/usr" \
    >"$scratch/consumer.log" 2>&1 && "$cmake" --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1; then
    for what in library include; do
        path=$(sed -n "s/^-- ZVScreenCapture $what: //p" "$scratch/consumer.log")
        normalised "$path" && [ "${path#"$devroot"/usr/}" != "$path" ] ||
            fail "the CMake package gives the $what as '$path'"
    done
    "$scratch/consumer/capture_consumer" >>"$scratch/consumer.log" 2>&1 ||
        fail "consumer built against the package captured no frame: $(cat "$scratch/consumer.log")"
else
    fail "consumer does not build against the package: $(cat "$scratch/consumer.log")"
fi
pc=(env PKG_CONFIG_SYSROOT_DIR="$devroot" PKG_CONFIG_PATH="$devroot$lib/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent)
flags=$("${pc[@]}" pkg-config --cflags --libs zv-screen-capture)
[ "$flags" = "-I$devroot/usr/include -L$devroot$lib -lZVScreenCapture " ] || fail "pkg-config gives '$flags'"
mkdir -p "$scratch/make-consumer"
if "${pc[@]}" make -s -C "$consumer" O="$scratch/make-consumer" >"$scratch/make.log" 2>&1; then
    "$scratch/make-consumer/capture_consumer" >>"$scratch/make.log" 2>&1 ||
        fail "pkg-config consumer captured no frame: $(cat "$scratch/make.log")"
else
    fail "consumer does not build through pkg-config: $(cat "$scratch/make.log")"
fi

# Dependencies: each DT_NEEDED library resolves to a file of a package in Depends (or to the
# library package, for a binary that links it).
for p in libzvscreencapture0 zevora-native; do
    depends=$(dpkg-deb -f "${deb[$p]}" Depends)
    echo "$p Depends: $depends"
    dep_names=" $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | tr '\n' ' ') "
    for elf in $(cd "$scratch/only-$p" && find . -type f -perm -u+x -o -type f -name '*.so.*'); do
        elf=$scratch/only-$p/${elf#./}
        for needed in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            [ "$needed" = libZVScreenCapture.so.0 ] && needed_owner=libzvscreencapture0 || needed_owner=
            if [ -z "$needed_owner" ]; then
                path=$(ldconfig -p | awk -v n="$needed" '!found && $1 == n && /x86-64/ {print $NF; found = 1}')
                [ -n "$path" ] || { fail "$(basename "$elf") needs $needed, which is not on this machine"; continue; }
                needed_owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
                    dpkg -S "/usr$path" 2>/dev/null || true)
                needed_owner=${needed_owner%%:*}
            fi
            case "$dep_names" in
                *" $needed_owner "*) ;;
                *) fail "$(basename "$elf") needs $needed (package '${needed_owner:-?}'), not in Depends of $p" ;;
            esac
        done
    done
done

# Installable with apt here: dependencies resolve against this machine's packages.
if command -v apt-get >/dev/null; then
    if ! apt-get install -s -o Debug::NoLocking=1 --no-install-recommends "${deb[@]}" >"$scratch/apt.log" 2>&1; then
        cat "$scratch/apt.log"
        fail "apt-get would not install the packages"
    fi
fi

# The unpacked programs run.
help=$("$root/usr/bin/zv-remote-input" --help || true)
[ "${help%%$'\n'*}" = "zv-remote-input $version" ] || fail "unpacked zv-remote-input --help gives: $help"
status=0
"$root/usr/bin/zv-updater" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "unpacked zv-updater without arguments exited $status, expected 2"

[ "$fails" -eq 0 ] || exit 1
rm -rf "$scratch"
echo "package: ok"
