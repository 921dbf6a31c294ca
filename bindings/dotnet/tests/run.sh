#!/bin/sh
# Builds the test program against Zelmari.Net.dll and runs it under Mono,
# once against the library and once against one that refuses every call
# (left out when REFUSING_DIR is empty, as for a package's library).
# Exit 77 (skipped) when Mono is missing or cannot load the library.
#   run.sh ZELMARI_NET_DLL LIBRARY_DIR REFUSING_DIR VALUE_A VALUE_B
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mono=$(command -v mono || true)
if ! command -v mcs >/dev/null || [ -z "$mono" ]; then
    echo "SKIP: no mcs and mono (Debian: mono-mcs)"
    exit 77
fi
# ELF class (byte 5): 1 for 32-bit, 2 for 64-bit; Mono loads only its own.
bits() { echo $(( $(od -An -j4 -N1 -tu1 "$(readlink -f "$1")" | tr -d ' ') * 32 )); }
if [ "$(bits "$mono")" != "$(bits "$2/libzelmari.so")" ]; then
    echo "SKIP: mono cannot load a $(bits "$2/libzelmari.so")-bit library"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/"
mcs -nologo -warnaserror -r:"$work/Zelmari.Net.dll" -out:"$work/ZelmariTest.exe" "$here/ZelmariTest.cs"
echo "-- the library"
LD_LIBRARY_PATH=$2 mono "$work/ZelmariTest.exe" "$4" "$5"
if [ -n "$3" ]; then
    echo "-- a library that refuses every call"
    LD_LIBRARY_PATH=$3 mono "$work/ZelmariTest.exe" --refusing
fi
echo "-- no library to be found"
mkdir "$work/none"
LD_LIBRARY_PATH=$work/none mono "$work/ZelmariTest.exe" --missing
