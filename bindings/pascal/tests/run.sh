#!/bin/sh
# Compiles the unit and its test program with Free Pascal, linked against
# the built library, and runs it once against the library and once against
# one that refuses every call. Exit 77 (skipped) when fpc is missing or
# cannot make programs of the library's word size.
#   run.sh LIBRARY_DIR REFUSING_DIR VALUE_A VALUE_B
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v fpc >/dev/null; then
    echo "SKIP: no fpc (Debian: fp-compiler)"
    exit 77
fi
# ELF class (byte 5): 1 for 32-bit, 2 for 64-bit.
lib_bits=$(( $(od -An -j4 -N1 -tu1 "$(readlink -f "$1/libzelmari.so")" | tr -d ' ') * 32 ))
case "$lib_bits-$(fpc -iTP)" in
    64-x86_64|32-i386) ;;
    *) echo "SKIP: fpc makes $(fpc -iTP) programs, not $lib_bits-bit ones"; exit 77 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fpc -l- -v0 -Sew -FU"$work" -Fu"$(dirname "$here")" -Fl"$1" -o"$work/zelmari_test" "$here/zelmari_test.pas"
echo "-- the library"
LD_LIBRARY_PATH=$1 "$work/zelmari_test" "$3" "$4"
echo "-- a library that refuses every call"
LD_LIBRARY_PATH=$2 "$work/zelmari_test" --refusing
