#!/bin/sh
# Runs the Python package's tests with pytest, from the source tree, leaving
# no byte code or cache in it. Exit 77 (skipped) when the tools are missing.
#   run.sh PYTHON LIBRARY REFUSING_LIBRARY VALUE_A VALUE_B
python=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! [ -x "$python" ]; then
    echo "SKIP: no $python (Debian: python3)"
    exit 77
fi
if ! "$python" -c 'import pytest' 2>/dev/null; then
    echo "SKIP: $python has no pytest (Debian: python3-pytest)"
    exit 77
fi
# ELF class (byte 5): 1 for 32-bit, 2 for 64-bit; Python loads only its own.
lib_bits=$(( $(od -An -j4 -N1 -tu1 "$2" | tr -d ' ') * 32 ))
if [ "$("$python" -c 'import struct; print(struct.calcsize("P") * 8)')" != "$lib_bits" ]; then
    echo "SKIP: $python cannot load a $lib_bits-bit library"
    exit 77
fi
export ZELMARI_LIBRARY="$2" ZELMARI_REFUSING_LIBRARY="$3" ZELMARI_TEST_VALUE_A="$4" ZELMARI_TEST_VALUE_B="$5"
export PYTHONPATH="$(dirname "$here")" PYTHONDONTWRITEBYTECODE=1
exec "$python" -m pytest -q -p no:cacheprovider "$here"
