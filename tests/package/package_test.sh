#!/usr/bin/env bash
# Unpacks each release package into a scratch folder (nothing is installed on
# the machine; the .debs go into a scratch root) and builds and runs hosts
# against what it holds:
#   the .debs          lintian, the symbols file and the debug packages; then
#                      installed in a scratch root (scratch_root.sh) and used
#                      there by hosts (deb_root_test.sh)
#   the .tar.gz        a C host through CMake's find_package and through
#                      pkg-config, the tool, README, LICENSE and SHA256SUMS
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
release_binary() {  # what kind file debug_file [binutils prefix [debug link name]]
    local what=$1 kind=$2 file=$3 debug=$4 prefix=${5:-} link=${6:-}
    check "$what: debug file in the debug package" test -f "$debug"
    cp "$debug" "$file.debug"
    check "$what: hardened and stripped, with its debug file" \
        bash "$tests/binary/release_binary_test.sh" "$kind" "$file" 1 "$prefix" "$(dirname "$tests")" "${SOURCE_DATE_EPOCH:-}" $link
    rm -f "$file.debug"
}
# The debug file of an ELF binary, by its build ID, under ROOT/lib/debug/.build-id.
by_build_id() {  # root binary
    local id
    id=$(readelf -n "$2" | sed -n 's/.*Build ID: //p')
    echo "$1/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
}

echo "-- SHA256SUMS of the packages"
check "SHA256SUMS holds" sh -c "cd '$packages' && sha256sum --quiet -c SHA256SUMS"
same "SHA256SUMS covers every package" \
    "$(cd "$packages" && find . -maxdepth 1 -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)" \
    "$(cd "$packages" && sed 's/^[0-9a-f]*  //' SHA256SUMS | LC_ALL=C sort)"

echo "-- Debian packages"
lib=$(one 'libzelmari1_*_amd64.deb')
dev=$(one 'libzelmari-dev_*_amd64.deb')
tools=$(one 'zelmari-tools_*_amd64.deb')
debs=("$lib" "$dev" "$tools" "$(one 'libzelmari1-dbgsym_*_amd64.*deb')" "$(one 'zelmari-tools-dbgsym_*_amd64.*deb')")
if command -v lintian >/dev/null; then
    for deb in "${debs[@]}"; do
        check "lintian --pedantic: $(basename "$deb")" lintian --pedantic --fail-on error,warning,pedantic "$deb"
    done
else
    failed=$((failed + 1))
    echo "FAIL: no lintian (Debian: lintian)"
fi
same "libzelmari1: Multi-Arch" same "$(dpkg-deb -f "$lib" Multi-Arch)"
same "libzelmari-dev: Multi-Arch" same "$(dpkg-deb -f "$dev" Multi-Arch)"
same "libzelmari1: symbols" "libzelmari.so.1 libzelmari1 #MINVER#
* Build-Depends-Package: libzelmari-dev
 ZELMARI_1.0@ZELMARI_1.0 1.0.0
 func1@ZELMARI_1.0 1.0.0
 func2@ZELMARI_1.0 1.0.0
 func3@ZELMARI_1.0 1.0.0
 func4@ZELMARI_1.0 1.0.0
 func5@ZELMARI_1.0 1.0.0" "$(dpkg-deb --ctrl-tarfile "$lib" | tar -xOf - ./symbols)"
for deb in "$lib" "$dev" "$tools"; do
    dpkg-deb -x "$deb" "$work/debs"
done
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for deb in "$lib" "$dev" "$tools"; do
    name=$(dpkg-deb -f "$deb" Package)
    check "$name: machine-readable copyright" grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$work/debs/usr/share/doc/$name/copyright"
done
# Each debug package holds the debug file of its package's binary, by build ID.
for pair in "libzelmari1 usr/lib/$triplet/libzelmari.so.1.0.0 so" "zelmari-tools usr/bin/zelmari elf-exe"; do
    read -r name file kind <<<"$pair"
    dbgsym=$(one "$name-dbgsym_*_amd64.*deb")
    same "$name-dbgsym: depends on this very $name" "$name (= $(dpkg-deb -f "$lib" Version))" "$(dpkg-deb -f "$dbgsym" Depends)"
    same "$name-dbgsym: section" debug "$(dpkg-deb -f "$dbgsym" Section)"
    id=$(readelf -n "$work/debs/$file" | sed -n 's/.*Build ID: //p')
    same "$name-dbgsym: Build-Ids" "$id" "$(dpkg-deb -f "$dbgsym" Build-Ids)"
    dpkg-deb -x "$dbgsym" "$work/dbgsym-$name"
    same "$name-dbgsym: only debug files under /usr/lib/debug/.build-id" "" \
        "$(cd "$work/dbgsym-$name" && find . -type f | grep -vE '^\./usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$')"
    release_binary "$name: $(basename "$file")" "$kind" "$work/debs/$file" "$(by_build_id "$work/dbgsym-$name/usr" "$work/debs/$file")" \
        "" "${id:2}.debug"
done
# Installed, in a scratch root, and used by hosts built with no flags of
# their own.
mkdir -p "$work/root-files/debs" "$work/root"
cp "$lib" "$dev" "$tools" "$work/root-files/debs/"
cp -r "$tests/install" "$here/deb_root_test.sh" "$work/root-files/"
# The README's block under "Linux packages".
awk '$0 == "## Linux packages" { s = 1; next } /^## / { s = 0 }
     s && /^```/ { if (b) exit; b = 1; next } s && b { print }' "$(dirname "$tests")/README.md" >"$work/root-files/readme.sh"
root_log=$(timeout 600 bash "$here/scratch_root.sh" "$work/root" "$work/root-files" bash deb_root_test.sh 2>&1)
root_status=$?
passed=$((passed + $(grep -c '^PASS: ' <<<"$root_log")))
failed=$((failed + $(grep -c '^FAIL: ' <<<"$root_log")))
grep -v '^PASS: ' <<<"$root_log"
if [ "$root_status" -ne 0 ] || ! grep -q '^PASS: ' <<<"$root_log"; then
    failed=$((failed + 1))
    echo "FAIL: the scratch root with the Debian packages (status $root_status)"
fi

echo "-- .tar.gz"
tgz=$(one 'zelmari-*-linux-x86_64.tar.gz')
mkdir -p "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
tgz_root=$(echo "$work"/tgz/zelmari-*)
linux_hosts .tar.gz "$tgz_root"
for file in README.md LICENSE SHA256SUMS; do
    check ".tar.gz: $file in the package" test -f "$tgz_root/$file"
done
check ".tar.gz: SHA256SUMS holds" sh -c "cd '$tgz_root' && sha256sum --quiet -c SHA256SUMS"
same ".tar.gz: SHA256SUMS covers every other file and link" \
    "$(cd "$tgz_root" && find . ! -type d ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)" \
    "$(cd "$tgz_root" && sed 's/^[0-9a-f]*  //' SHA256SUMS | LC_ALL=C sort)"
# Unpacked anywhere, the .pc finds its prefix from where it lies.
same ".tar.gz: .pc prefix" "$tgz_root/lib/pkgconfig/../.." \
    "$(PKG_CONFIG_PATH="$tgz_root/lib/pkgconfig" pkg-config --variable=prefix zelmari)"
tgz_debug=$(one 'zelmari-*-linux-x86_64-debug.tar.gz')
mkdir -p "$work/tgz-debug"
tar -xzf "$tgz_debug" -C "$work/tgz-debug"
tgz_debug_root=$(echo "$work"/tgz-debug/zelmari-*)
release_binary ".tar.gz: libzelmari.so" so "$tgz_root/lib/libzelmari.so.1.0.0" \
    "$(by_build_id "$tgz_debug_root" "$tgz_root/lib/libzelmari.so.1.0.0")"
release_binary ".tar.gz: zelmari" elf-exe "$tgz_root/bin/zelmari" "$(by_build_id "$tgz_debug_root" "$tgz_root/bin/zelmari")"
# The README's gdb command, on the tool of the .tar.gz with the debug
# .tar.gz and the sources of this tree: gdb finds the debug file and the
# source of func3.
if command -v gdb >/dev/null; then
    source_root=$(dirname "$tests")
    gdb_line=$(sed -n 's/^ *\(gdb -iex .*\)$/\1/p' "$source_root/README.md")
    same "README: one gdb command" 1 "$(grep -c . <<<"$gdb_line")"
    gdb_line=${gdb_line//FOLDER/$tgz_debug_root}
    gdb_line=${gdb_line//SOURCES/$source_root}
    gdb_line=${gdb_line//--args PROGRAM ARGUMENTS/-batch -ex \'break func3\' -ex run -ex \'info source\' --args \'$tgz_root/bin/zelmari\' digest ab c d}
    gdb_out=$(timeout 120 sh -c "$gdb_line" </dev/null 2>&1)
    same "README: gdb finds the source of func3" "Located in $source_root/src/diagdes/digest.cpp" \
        "$(grep '^Located in' <<<"$gdb_out" || printf '%s' "$gdb_out")"
else
    failed=$((failed + 1))
    echo "FAIL: no gdb (Debian: gdb)"
fi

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
                include/zelmari.h README.txt LICENSE.txt SHA256SUMS; do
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
