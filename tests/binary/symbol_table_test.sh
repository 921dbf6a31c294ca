#!/usr/bin/env bash
# What a host or loader sees of the built library file.
#   symbol_table_test.sh so LIBRARY      the .so exports func1..func5 (version ZELMARI_1.0) and nothing else
#   symbol_table_test.sh dll LIBRARY [FORMAT OBJDUMP]
#                                        name, ordinals, exports and imports of the DLL;
#                                        FORMAT is pei-i386 (the default) or pei-x86-64
set -u
kind=$1
lib=$2
format=${3:-pei-i386}
objdump=${4:-i686-w64-mingw32-objdump}
passed=0
failed=0
same() {
    if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); printf 'FAIL: %s\n  wanted: %s\n  got:    %s\n' "$1" "$2" "$3"; fi
}

if [ "$kind" = so ]; then
    # Each export at the default version ZELMARI_1.0, which is defined too.
    same "dynamic symbols" "ZELMARI_1.0 func1@@ZELMARI_1.0 func2@@ZELMARI_1.0 func3@@ZELMARI_1.0 func4@@ZELMARI_1.0 func5@@ZELMARI_1.0" \
        "$(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
    same "SONAME" "libzelmari.so.1" "$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
else
    dump=$("$objdump" -p "$lib")
    same "machine" "$format" "$("$objdump" -f "$lib" | sed -n 's/.*file format //p')"
    same "export directory name" "zelmari.dll" "$(sed -n 's/^Name[[:space:]]*[0-9a-f]* //p' <<<"$dump")"
    same "ordinal base" "1" "$(sed -n 's/^Ordinal Base[[:space:]]*//p' <<<"$dump")"
    # "[   0] +base[   1] ..." rows of the address table, then "[Ordinal/Name Pointer]" rows.
    same "exports by ordinal" "1 2 3 4 5" \
        "$(sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p' <<<"$dump" | tr '\n' ' ' | sed 's/ $//')"
    same "export names" "func1 func2 func3 func4 func5" \
        "$(sed -n '/Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' <<<"$dump" | tr '\n' ' ' | sed 's/ $//')"
    same "imported DLLs" "KERNEL32.dll msvcrt.dll" \
        "$(sed -n 's/.*DLL Name: //p' <<<"$dump" | sort | tr '\n' ' ' | sed 's/ $//')"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
