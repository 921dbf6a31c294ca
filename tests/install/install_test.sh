#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small C
# host against it with CMake's find_package and with pkg-config.
#   install_test.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libzelmari.so' | head -n1)")

echo "-- find_package"
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake/host"

echo "-- pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# CFLAGS picks the word size (-m32 for the 32-bit build), as for CMake above.
cc ${CFLAGS:-} "$here/host.c" -o "$work/pc-host" $(pkg-config --cflags --libs zelmari)
LD_LIBRARY_PATH=$libdir "$work/pc-host"

echo "-- installed tool"
test "$("$prefix/bin/zelmari" digest ab c d)" = 942f7a272bd6ce74
test -L "$libdir/libzelmari.so" && test -L "$libdir/libzelmari.so.1"
echo "install: all checks passed"
