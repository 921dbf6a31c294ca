#!/usr/bin/env bash
# What a release scanner reads from a shipped binary: the hardening marks,
# the PE time stamps, and whether the file is stripped with its debug
# information in FILE.debug beside it.
#   release_binary_test.sh KIND FILE SPLIT [TOOL_PREFIX [SOURCE_DIR [EPOCH [LINK]]]]
# KIND: so, elf-exe, dll or pe-exe. SPLIT: 1 when the build strips into
# FILE.debug. TOOL_PREFIX: binutils prefix (i686-w64-mingw32- ...), empty for
# the host's. For PE files the time stamps must be EPOCH, or the time of the
# last commit of SOURCE_DIR when EPOCH is empty. LINK: the name that
# .gnu_debuglink must give, FILE.debug's by default (debhelper names the
# debug file by the build ID).
set -u
kind=$1
file=$2
split=$3
tools=${4:-}
source_dir=${5:-}
epoch=${6:-}
passed=0
failed=0
same() {  # what wanted got
    if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); printf 'FAIL: %s\n  wanted: %s\n  got:    %s\n' "$1" "$2" "$3"; fi
}
name=$(basename "$file")
link_name=${7:-$name.debug}
objdump=${tools}objdump
objcopy=${tools}objcopy

# Sections of a file, one name a line.
sections() {
    "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}'
}

# The file names FILE.debug in .gnu_debuglink, with the CRC-32 of that file.
debuglink_check() {
    local dumped
    dumped=$(mktemp)
    "$objcopy" --dump-section ".gnu_debuglink=$dumped" "$file" "$dumped.copy" 2>/dev/null
    python3 - "$dumped" "$file.debug" <<'EOF'
import sys, zlib
link = open(sys.argv[1], "rb").read()
name, _, rest = link.partition(b"\0")
crc = int.from_bytes(link[-4:], "little") if len(link) >= 8 else None
with open(sys.argv[2], "rb") as f:
    want = zlib.crc32(f.read())
print(name.decode(errors="replace"), "crc ok" if crc == want else "crc %08x, file %08x" % (crc or 0, want))
EOF
    rm -f "$dumped" "$dumped.copy"
}

split_checks() {  # a name the debug file's symbol table must hold
    if [ "$split" != 1 ]; then return; fi
    same "$name: no debug sections" "" "$(sections "$file" | grep '^\.debug_' | tr '\n' ' ')"
    same "$name: no symbol table" "" "$("$objdump" -t "$file" 2>/dev/null | awk 'NF >= 4 && $1 ~ /^[0-9a-f]+$/' | head -3)"
    same "$name: .gnu_debuglink names its debug file, whose CRC matches" "$link_name crc ok" "$(debuglink_check)"
    same "$name.debug: holds DWARF" yes "$(sections "$file.debug" | grep -qx '\.debug_info' && echo yes)"
    same "$name.debug: its symbols name $1" yes \
        "$("${tools}nm" -C "$file.debug" 2>/dev/null | grep -qE "[[:space:]]_?$1(\(|\$)" && echo yes)"
}

# The address of SYMBOL, from the debug file when the file is stripped.
address_of() {
    local from=$file
    if [ "$split" = 1 ]; then from=$file.debug; fi
    "${tools}nm" "$from" | awk -v s="$1" '{sub(/@.*/, "", $3)} $3 == s {print $1; exit}'
}

# The first instruction at SYMBOL.
first_instruction() {
    local at
    at=$(address_of "$1")
    if [ -z "$at" ]; then echo "(no symbol $1)"; return; fi
    "$objdump" -d --no-show-raw-insn --start-address=0x$at --stop-address=$((0x$at + 8)) "$file" |
        awk -F'\t' '/^ *[0-9a-f]+:/ {print $2; exit}' | awk '{print $1}'
}

case "$kind" in
so | elf-exe)
    program=$(readelf -lW "$file")
    dynamic=$(readelf -dW "$file")
    same "$name: full RELRO (a GNU_RELRO segment)" yes "$(grep -q 'GNU_RELRO' <<<"$program" && echo yes)"
    same "$name: full RELRO (bound at load: BIND_NOW)" yes \
        "$(grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" && echo yes)"
    same "$name: stack not executable" RW "$(awk '$1 == "GNU_STACK" {print $7}' <<<"$program")"
    undefined=$(nm -D --undefined-only "$file" | awk '{print $2}' | sed 's/@.*//')
    same "$name: stack protector (imports __stack_chk_fail)" yes "$(grep -qx '__stack_chk_fail' <<<"$undefined" && echo yes)"
    same "$name: fortified calls (imports a __*_chk function)" yes "$(grep -qE '^__[a-z]+_chk$' <<<"$undefined" && echo yes)"
    if [ "$kind" = so ]; then
        exports=(func1 func2 func3 func4 func5)
        split_checks Des_Go
    else
        same "$name: position-independent executable" DYN "$(readelf -hW "$file" | awk '$1 == "Type:" {print $2}')"
        exports=(main)
        split_checks main
    fi
    if [ "$(readelf -hW "$file" | awk '$1 == "Class:" {print $2}')" = ELF64 ]; then
        for f in "${exports[@]}"; do
            same "$name: $f starts with endbr64 (-fcf-protection)" endbr64 "$(first_instruction "$f")"
        done
    fi
    ;;
dll | pe-exe)
    headers=$("$objdump" -p "$file")
    format=$("$objdump" -f "$file" | sed -n 's/.*file format //p')
    marks=$(awk '/^DllCharacteristics/ {on = 1; next} on && /^[[:space:]]+[A-Z_]+$/ {print $1; next} {on = 0}' <<<"$headers" | sort | tr '\n' ' ')
    wanted="DYNAMIC_BASE NX_COMPAT "
    if [ "$format" = pei-x86-64 ]; then wanted="DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT "; fi
    if [ "$format" = pei-i386 ]; then
        wanted="DYNAMIC_BASE NO_SEH NX_COMPAT "
        # An SEH handler is installed by writing the chain head at fs:0.
        same "$name: no code touches the SEH chain at fs:0" "" \
            "$("$objdump" -d "$file" | grep -E '%fs:0x0([^0-9a-fx]|$)' | head -3)"
    fi
    same "$name: DllCharacteristics" "$wanted" "$marks"
    same "$name: base relocations (for ASLR)" yes "$(sections "$file" | grep -qx '\.reloc' && echo yes)"
    if [ -z "$epoch" ]; then epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); fi
    wanted_hex=$(printf '%x' "${epoch:-0}")
    # The file header's stamp: 4 bytes, 8 past the PE signature.
    pe_at=$(od -An -t u4 -j 60 -N 4 "$file" | tr -d ' ')
    header_stamp=$(od -An -t x4 -j $((pe_at + 8)) -N 4 "$file" | tr -d ' ' | sed 's/^0*//')
    same "$name: file header time stamp is the build date" "$wanted_hex" "${header_stamp:-0}"
    if [ "$kind" = dll ]; then
        same "$name: export directory time stamp is the build date" "$wanted_hex" \
            "$(sed -n 's/^Time\/Date stamp[[:space:]]*//p' <<<"$headers" | sed 's/^0*//')"
        split_checks func1
    else
        split_checks wmain  # the Windows tool takes its arguments as UTF-16
    fi
    ;;
*)
    echo "release_binary_test: unknown kind $kind" >&2
    exit 2
    ;;
esac

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
