#!/usr/bin/env bash
# Installs the build into a scratch prefix, then runs the README's own
# commands and code against it, so that they cannot drift: the install
# command, a small C host built with CMake's find_package and with
# pkg-config (which must run without lib/pkgconfig), the C fragments (as C
# and as C++; the GetProcAddress one compiled with mingw-w64), ctypes,
# the Python and .NET bindings' examples, the C# declarations with their
# example, the Pascal declarations, and the tool's examples with the
# answers their comments give.
# /opt/zelmari in the README becomes the scratch prefix, build/native the
# build under test.
#   install_test.sh BUILD_DIR README
set -eu
build=$(cd "$1" && pwd)
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/opt/zelmari

# CFLAGS and CXXFLAGS pick the word size (-m32 for the 32-bit build), for
# the README's compiler commands as for the ones below.
cc() { command cc ${CFLAGS:-} "$@"; }
c++() { command c++ ${CXXFLAGS:-} "$@"; }

# Prints fenced block N (from 1) of the README section with this heading.
block() {
    local text
    text=$(awk -v heading="## $1" -v want="$2" '
        $0 == heading { in_section = 1; next }
        /^## / { in_section = 0 }
        in_section && /^```/ { if (in_block) { in_block = 0; if (++done == want) exit } else in_block = 1; next }
        in_section && in_block && done == want - 1 { print }
    ' "$readme" | sed "s#/opt/zelmari#$prefix#g; s#build/native#$build#g")
    if [ -z "$text" ]; then echo "README: no block $2 under '## $1'" >&2; return 1; fi
    printf '%s\n' "$text"
}

echo "-- README: install"
install_commands=$(block 'Installing and linking' 1)
(cd "$work" && eval "$install_commands") >/dev/null
libdir=$prefix/lib
test -L "$libdir/libzelmari.so" && test -L "$libdir/libzelmari.so.1"

echo "-- README: find_package"
# The README's lines, comments aside, are the ones the host project uses.
block 'Installing and linking' 2 | sed 's/ *#.*//' | while IFS= read -r line; do
    grep -qxF "$line" "$here/CMakeLists.txt" || { echo "README line not in the host project: $line"; exit 1; }
done
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/host"

echo "-- README: pkg-config"
mkdir "$work/pc" && cp "$here/host.c" "$work/pc/"
pc_commands=$(block 'Installing and linking' 3)
(cd "$work/pc" && eval "$pc_commands")
# The run path it baked in is the installed lib/ itself, so a deployment
# without lib/pkgconfig still starts.
mv "$libdir/pkgconfig" "$work/pkgconfig-aside"
(cd "$work/pc" && ./host)
mv "$work/pkgconfig-aside" "$libdir/pkgconfig"

echo "-- README: C, as C and as C++"
fragment=$(block 'Calling it from C' 1)
{
    printf '%s\n' "$fragment" | grep '^#include'
    echo '#include <stdio.h>'
    echo '#include <string.h>'
    echo 'int main(void) {'
    printf '%s\n' "$fragment" | grep -v '^#include'
    echo 'for (int i = 0; i < 8; ++i) printf("%02x", out[i]);'
    echo 'printf(" %.8s\n", (const char *)block);'
    echo 'return 0; }'
} >"$work/fragment.c"
cc -std=c11 -Wall -Werror -I"$prefix/include" "$work/fragment.c" -o "$work/fragment-c" -L"$libdir" -lzelmari -Wl,-rpath,"$libdir"
c++ -x c++ -std=c++20 -Wall -Werror -I"$prefix/include" "$work/fragment.c" -o "$work/fragment-cxx" -L"$libdir" -lzelmari -Wl,-rpath,"$libdir"
for program in fragment-c fragment-cxx; do
    got=$("$work/$program")
    test "$got" = "7c748c2b3cf46d48 abcdefgh" || { echo "$program printed '$got'"; exit 1; }
done

echo "-- README: the exports' types"
# Each typedef fits the export it names (a mismatch is an error in C++ and,
# with -Werror, in C).
cat >"$work/types.c" <<'END'
#include <zelmari.h>
zelmari_cipher_fn encrypt_fn = func1, decrypt_fn = func2;
zelmari_digest_fn digest_fn = func3;
zelmari_value_fn value_a_fn = func4, value_b_fn = func5;
END
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$work/types.c" -o "$work/types-c.o"
c++ -x c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$work/types.c" -o "$work/types-cxx.o"

echo "-- README: dlopen, as C and as C++"
fragment=$(block 'Calling it from C' 2)
{
    printf '%s\n' "$fragment" | grep '^#include'
    echo 'int main(void) {'
    printf '%s\n' "$fragment" | grep -v '^#include'
    echo 'uint8_t out[8]; const uint8_t zeros[8] = {0};'
    echo 'return !(lib && enc && enc(out, zeros, 8, zeros, 0) == 1 && out[0] == 0xac); }'
} >"$work/dlopen.c"
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" "$work/dlopen.c" -o "$work/dlopen-c" -ldl
c++ -x c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" "$work/dlopen.c" -o "$work/dlopen-cxx" -ldl
LD_LIBRARY_PATH=$libdir "$work/dlopen-c"
LD_LIBRARY_PATH=$libdir "$work/dlopen-cxx"

echo "-- README: GetProcAddress, as C and as C++"
# Compiled only: the Windows builds' own tests run the DLL under Wine.
fragment=$(block 'Calling it from C' 3)
{
    printf '%s\n' "$fragment" | grep '^#include'
    echo 'int main(void) {'
    printf '%s\n' "$fragment" | grep -v '^#include'
    echo 'return !(enc && enc == same); }'
} >"$work/getprocaddress.c"
for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
    if ! command -v "$triple-gcc" >/dev/null || ! command -v "$triple-g++" >/dev/null; then
        echo "SKIP: no $triple-gcc and $triple-g++ (Debian: g++-mingw-w64)"
        continue
    fi
    "$triple-gcc" -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$work/getprocaddress.c" -o "$work/gpa-c.o"
    "$triple-g++" -x c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$work/getprocaddress.c" -o "$work/gpa-cxx.o"
done

echo "-- README: ctypes"
# ELF class (byte 5): 1 for 32-bit, 2 for 64-bit; Python loads only its own.
lib_bits=$(( $(od -An -j4 -N1 -tu1 "$libdir/libzelmari.so.1" | tr -d ' ') * 32 ))
# Debian's interpreter, which a fresh machine has, before any other on PATH.
python3=/usr/bin/python3
[ -x "$python3" ] || python3=$(command -v python3 || true)
python_ok=
if [ -z "$python3" ]; then
    echo "SKIP: no python3"
elif [ "$("$python3" -c 'import struct; print(struct.calcsize("P") * 8)')" != "$lib_bits" ]; then
    echo "SKIP: python3 cannot load a $lib_bits-bit library"
else
    python_ok=1
    test "$(block 'Installing and linking' 4 | "$python3" -)" = acec93d9a7c03c98
fi

# The 16-digit answers in the comments of a block, in order.
answers() { grep -oE '(#|//) [0-9a-f]{16}$' | sed 's/^[^ ]* //'; }

echo "-- README: the Python binding"
if [ -n "$python_ok" ]; then
    example=$(block 'Calling it from other languages' 1)
    printed=$(cd "$work" && ZELMARI_LIBRARY=$libdir/libzelmari.so.1 PYTHONPATH=$(dirname "$readme")/bindings/python \
        PYTHONDONTWRITEBYTECODE=1 "$python3" -c "$example" | grep -xE '[0-9a-f]{16}')
    wanted=$(printf '%s\n' "$example" | answers)
    test -n "$wanted"
    test "$printed" = "$wanted" || { printf 'Python printed:\n%s\nwanted:\n%s\n' "$printed" "$wanted"; exit 1; }
fi

echo "-- README: C#"
# The declarations and the example, compiled by Mono's C# compiler and run
# against the installed library; the answers in the example's comments must
# be what it prints. Mono loads only a library of its own word size.
mono=$(command -v mono || true)
if ! command -v mcs >/dev/null || [ -z "$mono" ]; then
    echo "SKIP: no mcs and mono (Debian: mono-mcs)"
elif [ "$(( $(od -An -j4 -N1 -tu1 "$(readlink -f "$mono")" | tr -d ' ') * 32 ))" != "$lib_bits" ]; then
    echo "SKIP: mono cannot load a $lib_bits-bit library"
else
    {
        block 'Calling it from other languages' 3
        block 'Calling it from other languages' 4
    } >"$work/example.cs"
    mcs -nologo -warnaserror -out:"$work/example.exe" "$work/example.cs"
    printed=$(LD_LIBRARY_PATH=$libdir mono "$work/example.exe")
    wanted=$(block 'Calling it from other languages' 4 | answers)
    test -n "$wanted"
    test "$printed" = "$wanted" || { printf 'C# printed:\n%s\nwanted:\n%s\n' "$printed" "$wanted"; exit 1; }

    echo "-- README: the .NET binding"
    mkdir "$work/net"
    cp "$build/bin/Zelmari.Net.dll" "$work/net/"
    block 'Calling it from other languages' 2 >"$work/net/binding.cs"
    mcs -nologo -warnaserror -r:"$work/net/Zelmari.Net.dll" -out:"$work/net/binding.exe" "$work/net/binding.cs"
    printed=$(LD_LIBRARY_PATH=$libdir mono "$work/net/binding.exe" | grep -xE '[0-9a-f]{16}')
    wanted=$(block 'Calling it from other languages' 2 | answers)
    test -n "$wanted"
    test "$printed" = "$wanted" || { printf 'C# printed:\n%s\nwanted:\n%s\n' "$printed" "$wanted"; exit 1; }
fi

echo "-- README: Pascal"
# The declarations, as the Linux branch reads them, compiled by Free Pascal
# and called once.
if ! command -v fpc >/dev/null; then
    echo "SKIP: no fpc (Debian: fp-compiler)"
elif [ "$lib_bits-$(fpc -iTP)" != 64-x86_64 ] && [ "$lib_bits-$(fpc -iTP)" != 32-i386 ]; then
    echo "SKIP: fpc makes no $lib_bits-bit programs"
else
    mkdir "$work/pas"
    {
        echo 'program readme_pascal;'
        echo '{$mode delphi}'
        echo 'uses SysUtils;'
        block 'Calling it from other languages' 5
        echo 'var output, zeros: array[0..7] of Byte; i: Integer;'
        echo 'begin'
        echo '  FillChar(zeros, 8, 0);'
        echo '  if func1(@output[0], @zeros[0], 8, @zeros[0], 0) <> 1 then Halt(1);'
        echo '  for i := 0 to 7 do Write(LowerCase(IntToHex(output[i], 2)));'
        echo '  WriteLn;'
        echo 'end.'
    } >"$work/pas/readme_pascal.pas"
    fpc -l- -v0 -Sew -FU"$work/pas" -Fl"$libdir" -o"$work/pas/readme_pascal" "$work/pas/readme_pascal.pas"
    test "$(LD_LIBRARY_PATH=$libdir "$work/pas/readme_pascal")" = acec93d9a7c03c98
fi

echo "-- README: the installed tool's examples"
# The files the examples name, then every 16-digit answer in their
# comments, in order, must be what they print.
mkdir "$work/tool" && cd "$work/tool"
head -c 100000 /dev/urandom >report.pdf
echo 7c748c2b3cf46d48 >blocks.txt
examples=$(block 'The command-line tool' 1)
printed=$(PATH=$prefix/bin:$PATH && eval "$examples")
cmp -s report.pdf <(head -c 100000 report.back)
wanted=$(printf '%s\n' "$examples" | grep -oE '# [0-9a-f]{16}$' | cut -c3- | tr '\n' ' ')
got=$(printf '%s\n' "$printed" | grep -xE '[0-9a-f]{16}' | tr '\n' ' ')
for answer in $wanted; do
    case " $got " in *" $answer "*) ;; *) echo "the tool's examples do not print $answer: $got"; exit 1 ;; esac
done
echo "install: all checks passed"
