#!/usr/bin/env bash
# Unpacks each release package into a scratch folder (nothing is installed on
# the machine) and builds and runs hosts against what it holds:
#   .deb and .tar.gz   a C host through CMake's find_package and through
#                      pkg-config, and the tool
#   each Windows ZIP   SHA256SUMS, a mingw host linked with libzelmari.dll.a,
#                      an MSVC-ABI host linked with zelmari.lib, and zelmari.exe,
#                      all under Wine beside the packaged zelmari.dll
#   package_test.sh PACKAGE_DIR        (as made by scripts/package)
set -uo pipefail
packages=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")
wine_run=$(dirname "$tests")/cmake/wine-run
work=$(mktemp -d)
trap '"$wine_run" --stop 2>/dev/null; rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # what command...: runs the command quietly, its output shown on failure
    local what=$1
    shift
    local log
    if log=$("$@" 2>&1); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: %s\n%s\n' "$what" "$log"
    fi
}
same() {  # what wanted got
    if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); printf 'FAIL: %s\n  wanted: %s\n  got:    %s\n' "$1" "$2" "$3"; fi
}
one() {  # the one file matching a pattern in the package folder
    local found=("$packages"/$1)
    if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
        echo "FAIL: no single package $1 in $packages" >&2
        exit 1
    fi
    echo "${found[0]}"
}

# A Linux tree: PREFIX/include, PREFIX/lib, PREFIX/bin.
linux_hosts() {  # name prefix
    local name=$1 prefix=$2 libdir=$2/lib
    same "$name: SONAME link" "libzelmari.so.1.0.0" "$(readlink "$libdir/libzelmari.so.1")"
    same "$name: SONAME" "libzelmari.so.1" "$(readelf -d "$libdir/libzelmari.so.1.0.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
    check "$name: host configured with find_package" \
        cmake -S "$tests/install" -B "$work/$name-cmake" -DCMAKE_PREFIX_PATH="$prefix"
    check "$name: host built with find_package" cmake --build "$work/$name-cmake"
    check "$name: host through find_package runs" env LD_LIBRARY_PATH="$libdir" "$work/$name-cmake/host"
    check "$name: host built with pkg-config" sh -c \
        "cc '$tests/install/host.c' -o '$work/$name-pc-host' \$(PKG_CONFIG_PATH='$libdir/pkgconfig' pkg-config --cflags --libs zelmari)"
    check "$name: host through pkg-config runs" env LD_LIBRARY_PATH="$libdir" "$work/$name-pc-host"
    same "$name: tool digest" 942f7a272bd6ce74 "$("$prefix/bin/zelmari" digest ab c d 2>&1)"
}

echo "-- .deb"
deb=$(one 'zelmari_*_amd64.deb')
same ".deb: package name" zelmari "$(dpkg-deb -f "$deb" Package)"
same ".deb: depends on the C and C++ runtimes" yes \
    "$(dpkg-deb -f "$deb" Depends | grep -q 'libc6' && dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' && echo yes)"
dpkg-deb -x "$deb" "$work/deb"
linux_hosts .deb "$work/deb/usr"

echo "-- .tar.gz"
tgz=$(one 'zelmari-*-linux-x86_64.tar.gz')
mkdir -p "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
linux_hosts .tar.gz "$(echo "$work"/tgz/zelmari-*)"

"$wine_run" --start
for arch in win32 win64; do
    echo "-- $arch .zip"
    zip=$(one "zelmari-*-$arch.zip")
    mkdir -p "$work/$arch"
    (cd "$work/$arch" && cmake -E tar xf "$zip")
    root=$(echo "$work/$arch"/zelmari-*)
    for file in bin/zelmari.dll bin/zelmari.exe lib/zelmari.lib lib/libzelmari.dll.a lib/zelmari.def \
                include/zelmari.h README.txt SHA256SUMS; do
        check "$arch: $file in the package" test -f "$root/$file"
    done
    check "$arch: SHA256SUMS holds" sh -c "cd '$root' && sha256sum --quiet -c SHA256SUMS"
    same "$arch: SHA256SUMS covers every other file" \
        "$(cd "$root" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)" \
        "$(cd "$root" && sed 's/^[0-9a-f]*  //' SHA256SUMS | LC_ALL=C sort)"
    if [ "$arch" = win32 ]; then triple=i686-w64-mingw32; msvc=x86; format=pei-i386
    else triple=x86_64-w64-mingw32; msvc=x64; format=pei-x86-64; fi
    same "$arch: DLL machine" "$format" "$("$triple-objdump" -f "$root/bin/zelmari.dll" | sed -n 's/.*file format //p')"
    # Hosts go beside the packaged DLL, as a deployment puts them.
    check "$arch: mingw host built with libzelmari.dll.a" \
        "$triple-gcc" "$tests/install/host.c" -I"$root/include" "$root/lib/libzelmari.dll.a" -o "$root/bin/mingw_host.exe"
    check "$arch: mingw host runs" sh -c "cd '$root/bin' && '$wine_run' mingw_host.exe"
    check "$arch: MSVC-ABI host built with zelmari.lib" \
        bash "$tests/msvc/build_host.sh" "$msvc" "$root/lib/zelmari.lib" "$root/include" "$root/bin/msvc_host.exe"
    check "$arch: MSVC-ABI host runs" sh -c "cd '$root/bin' && '$wine_run' msvc_host.exe"
    same "$arch: zelmari.exe digest" 942f7a272bd6ce74 \
        "$(cd "$root/bin" && "$wine_run" zelmari.exe digest ab c d 2>&1 | tr -d '\r')"
done

echo "packages: $passed passed, $failed failed"
[ "$failed" = 0 ]
