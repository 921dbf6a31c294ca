#!/usr/bin/env bash
# Unpacks each release package into a scratch folder (nothing is installed on
# the machine) and builds and runs hosts against what it holds:
#   .deb and .tar.gz   a C host through CMake's find_package and through
#                      pkg-config, and the tool
#   each Windows ZIP   SHA256SUMS, a mingw host linked with libzelmari.dll.a,
#                      one through the CMake package and one through pkg-config,
#                      an MSVC-ABI host linked with zelmari.lib, and zelmari.exe,
#                      all under Wine beside the packaged zelmari.dll
#   the Python wheel  installed with pip into a fresh venv, used with the
#                      .tar.gz's library; the ZIPs' Zelmari.Net.dll under Mono
#                      with the same library; the 32-bit ZIP's zelmari_vb.dll
#                      called stdcall under Wine
#   the debug packages the stripped binaries of each package, with the debug
#                      files of its debug package where a debugger finds them
#                      (tests/binary/release_binary_test.sh)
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

# A stripped binary of a package with its debug file put beside it: hardening,
# stripping, the debug link and the PE time stamps.
release_binary() {  # what kind file debug_file [binutils prefix]
    local what=$1 kind=$2 file=$3 debug=$4 prefix=${5:-}
    check "$what: debug file in the debug package" test -f "$debug"
    cp "$debug" "$file.debug"
    check "$what: hardened and stripped, with its debug file" \
        bash "$tests/binary/release_binary_test.sh" "$kind" "$file" 1 "$prefix" "$(dirname "$tests")" "${SOURCE_DATE_EPOCH:-}"
    rm -f "$file.debug"
}
# The debug file of an ELF binary, by its build ID, under ROOT/lib/debug/.build-id.
by_build_id() {  # root binary
    local id
    id=$(readelf -n "$2" | sed -n 's/.*Build ID: //p')
    echo "$1/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
}

echo "-- .deb"
deb=$(one 'zelmari_*_amd64.deb')
same ".deb: package name" zelmari "$(dpkg-deb -f "$deb" Package)"
same ".deb: depends on the C and C++ runtimes" yes \
    "$(dpkg-deb -f "$deb" Depends | grep -q 'libc6' && dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' && echo yes)"
dpkg-deb -x "$deb" "$work/deb"
linux_hosts .deb "$work/deb/usr"

echo "-- -dbgsym .deb"
dbgsym=$(one 'zelmari-dbgsym_*_amd64.deb')
same "dbgsym: package name" zelmari-dbgsym "$(dpkg-deb -f "$dbgsym" Package)"
same "dbgsym: depends on this very zelmari" "zelmari (= $(dpkg-deb -f "$deb" Version))" "$(dpkg-deb -f "$dbgsym" Depends)"
same "dbgsym: section" debug "$(dpkg-deb -f "$dbgsym" Section)"
dpkg-deb -x "$dbgsym" "$work/dbgsym"
same "dbgsym: only debug files under /usr/lib/debug/.build-id" "" \
    "$(cd "$work/dbgsym" && find . -type f | grep -vE '^\./usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$')"
release_binary ".deb: libzelmari.so" so "$work/deb/usr/lib/libzelmari.so.1.0.0" \
    "$(by_build_id "$work/dbgsym/usr" "$work/deb/usr/lib/libzelmari.so.1.0.0")"
release_binary ".deb: zelmari" elf-exe "$work/deb/usr/bin/zelmari" \
    "$(by_build_id "$work/dbgsym/usr" "$work/deb/usr/bin/zelmari")"

echo "-- .tar.gz"
tgz=$(one 'zelmari-*-linux-x86_64.tar.gz')
mkdir -p "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
tgz_root=$(echo "$work"/tgz/zelmari-*)
linux_hosts .tar.gz "$tgz_root"
tgz_debug=$(one 'zelmari-*-linux-x86_64-debug.tar.gz')
mkdir -p "$work/tgz-debug"
tar -xzf "$tgz_debug" -C "$work/tgz-debug"
tgz_debug_root=$(echo "$work"/tgz-debug/zelmari-*)
release_binary ".tar.gz: libzelmari.so" so "$tgz_root/lib/libzelmari.so.1.0.0" \
    "$(by_build_id "$tgz_debug_root" "$tgz_root/lib/libzelmari.so.1.0.0")"
release_binary ".tar.gz: zelmari" elf-exe "$tgz_root/bin/zelmari" "$(by_build_id "$tgz_debug_root" "$tgz_root/bin/zelmari")"

# The bindings against a packaged library.
python_wheel() {  # libdir: the wheel in a fresh venv, a host using the library at libdir
    local wheel python=/usr/bin/python3 site
    wheel=$(one 'zelmari-*-py3-none-any.whl')
    [ -x "$python" ] || python=$(command -v python3)
    check "wheel: a fresh venv" "$python" -m venv "$work/venv"
    check "wheel: installed with pip" "$work/venv/bin/pip" install -q --no-index --no-deps "$wheel"
    site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
    check "wheel: py.typed installed" test -f "$site/zelmari/py.typed"
    local host='import zelmari
print(zelmari.__file__.startswith(r"'"$site"'"), zelmari.library_path())
print(zelmari.encrypt(b"abcdefgh", b"").hex(), zelmari.digest(b"ab", b"c", b"d").hex())'
    same "wheel: host with ZELMARI_LIBRARY" "True $1/libzelmari.so.1
7c748c2b3cf46d48 942f7a272bd6ce74" "$(cd "$work" && ZELMARI_LIBRARY=$1/libzelmari.so.1 "$work/venv/bin/python" -c "$host" 2>&1)"
    same "wheel: host on the loader's path" "True libzelmari.so.1
7c748c2b3cf46d48 942f7a272bd6ce74" "$(cd "$work" && LD_LIBRARY_PATH=$1 "$work/venv/bin/python" -c "$host" 2>&1)"
}
dotnet_assembly() {  # arch root libdir: the ZIP's Zelmari.Net.dll under Mono
    local log rc
    log=$(sh "$tests/../bindings/dotnet/tests/run.sh" "$2/bin/Zelmari.Net.dll" "$3" "" \
        "$("$tgz_root/bin/zelmari" value a)" "$("$tgz_root/bin/zelmari" value b)" 2>&1)
    rc=$?
    case $rc in
        0) passed=$((passed + 1)) ;;
        77) echo "$1: Zelmari.Net.dll under Mono: $log" ;;
        *) failed=$((failed + 1)); printf 'FAIL: %s: Zelmari.Net.dll under Mono\n%s\n' "$1" "$log" ;;
    esac
}
vb6_shim() {  # root: the 32-bit ZIP's zelmari_vb.dll, called stdcall under Wine
    check "win32: stdcall host built" i686-w64-mingw32-gcc -O2 "$tests/../bindings/vb6/tests/stdcall_host.c" -o "$1/bin/stdcall_host.exe"
    check "win32: zelmari_vb.dll called stdcall" sh -c "cd '$1/bin' && '$wine_run' stdcall_host.exe \
        $("$tgz_root/bin/zelmari" value a) $("$tgz_root/bin/zelmari" value b)"
}
echo "-- Python wheel"
python_wheel "$tgz_root/lib"

"$wine_run" --start
for arch in win32 win64; do
    echo "-- $arch .zip"
    zip=$(one "zelmari-*-$arch.zip")
    mkdir -p "$work/$arch"
    (cd "$work/$arch" && cmake -E tar xf "$zip")
    root=$(echo "$work/$arch"/zelmari-*)
    for file in bin/zelmari.dll bin/zelmari.exe lib/zelmari.lib lib/libzelmari.dll.a lib/zelmari.def \
                lib/cmake/zelmari/zelmariConfig.cmake lib/pkgconfig/zelmari.pc \
                include/zelmari.h README.txt SHA256SUMS; do
        check "$arch: $file in the package" test -f "$root/$file"
    done
    check "$arch: SHA256SUMS holds" sh -c "cd '$root' && sha256sum --quiet -c SHA256SUMS"
    same "$arch: SHA256SUMS covers every other file" \
        "$(cd "$root" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)" \
        "$(cd "$root" && sed 's/^[0-9a-f]*  //' SHA256SUMS | LC_ALL=C sort)"
    bindings=bin/Zelmari.Net.dll
    [ "$arch" = win32 ] && bindings="$bindings bin/zelmari_vb.dll include/Zelmari.bas"
    for file in $bindings; do
        check "$arch: $file in the package" test -f "$root/$file"
    done
    dotnet_assembly "$arch" "$root" "$tgz_root/lib"
    if [ "$arch" = win32 ]; then vb6_shim "$root"; fi
    if [ "$arch" = win32 ]; then triple=i686-w64-mingw32; msvc=x86; format=pei-i386
    else triple=x86_64-w64-mingw32; msvc=x64; format=pei-x86-64; fi
    same "$arch: DLL machine" "$format" "$("$triple-objdump" -f "$root/bin/zelmari.dll" | sed -n 's/.*file format //p')"
    # Hosts go beside the packaged DLL, as a deployment puts them.
    check "$arch: mingw host built with libzelmari.dll.a" \
        "$triple-gcc" "$tests/install/host.c" -I"$root/include" "$root/lib/libzelmari.dll.a" -o "$root/bin/mingw_host.exe"
    check "$arch: mingw host runs" sh -c "cd '$root/bin' && '$wine_run' mingw_host.exe"
    # lib/cmake and lib/pkgconfig serve mingw builds: a cross build here.
    toolchain=$(dirname "$tests")/cmake/$triple.cmake
    check "$arch: mingw host configured with find_package" \
        cmake -S "$tests/install" -B "$work/$arch-cmake" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dzelmari_DIR="$root/lib/cmake/zelmari"
    check "$arch: mingw host built with find_package" cmake --build "$work/$arch-cmake"
    cp "$work/$arch-cmake/host.exe" "$root/bin/cmake_host.exe" 2>/dev/null
    check "$arch: mingw host through find_package runs" sh -c "cd '$root/bin' && '$wine_run' cmake_host.exe"
    check "$arch: mingw host built with pkg-config" sh -c \
        "$triple-gcc '$tests/install/host.c' -o '$root/bin/pc_host.exe' \$(PKG_CONFIG_LIBDIR='$root/lib/pkgconfig' pkg-config --cflags --libs zelmari)"
    check "$arch: mingw host through pkg-config runs" sh -c "cd '$root/bin' && '$wine_run' pc_host.exe"
    check "$arch: MSVC-ABI host built with zelmari.lib" \
        bash "$tests/msvc/build_host.sh" "$msvc" "$root/lib/zelmari.lib" "$root/include" "$root/bin/msvc_host.exe"
    check "$arch: MSVC-ABI host runs" sh -c "cd '$root/bin' && '$wine_run' msvc_host.exe"
    same "$arch: zelmari.exe digest" 942f7a272bd6ce74 \
        "$(cd "$root/bin" && "$wine_run" zelmari.exe digest ab c d 2>&1 | tr -d '\r')"

    debug_zip=$(one "zelmari-*-$arch-debug.zip")
    mkdir -p "$work/$arch-debug"
    (cd "$work/$arch-debug" && cmake -E tar xf "$debug_zip")
    debug_root=$(echo "$work/$arch-debug"/zelmari-*)
    same "$arch debug ZIP: the two debug files" "bin/zelmari.dll.debug bin/zelmari.exe.debug" \
        "$(cd "$debug_root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
    release_binary "$arch: zelmari.dll" dll "$root/bin/zelmari.dll" "$debug_root/bin/zelmari.dll.debug" "$triple-"
    release_binary "$arch: zelmari.exe" pe-exe "$root/bin/zelmari.exe" "$debug_root/bin/zelmari.exe.debug" "$triple-"
done

echo "packages: $passed passed, $failed failed"
[ "$failed" = 0 ]
