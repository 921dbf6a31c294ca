#!/usr/bin/env bash
# Builds the MSVC-ABI host with clang and lld-link against an import library
# for Microsoft's linker, with no C runtime and no Windows SDK: its
# kernel32.lib is made from kernel32.def with llvm-dlltool.
#   build_host.sh x86|x64 ZELMARI_LIB INCLUDE_DIR OUT_EXE
set -euo pipefail
arch=$1
zelmari_lib=$2
include_dir=$3
out=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "$arch" in
  x86) target=i686-pc-windows-msvc; machine=i386
       cp "$here/kernel32.def" "$work/kernel32.def" ;;
  x64) target=x86_64-pc-windows-msvc; machine=i386:x86-64
       # No stdcall decorations on x64.
       sed 's/@[0-9]*$//' "$here/kernel32.def" >"$work/kernel32.def" ;;
  *) echo "build_host.sh: x86 or x64, not $arch" >&2; exit 2 ;;
esac

llvm-dlltool -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
clang --target="$target" -O2 -ffreestanding -fno-stack-protector -Wall -Wextra -Werror \
  -I"$include_dir" -c "$here/host.c" -o "$work/host.obj"
lld-link /nologo /entry:host_start /subsystem:console /nodefaultlib \
  /out:"$out" "$work/host.obj" "$zelmari_lib" "$work/kernel32.lib"
