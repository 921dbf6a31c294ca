#!/usr/bin/env bash
# End-to-end tests of the zelmari tool.
#   cli_test.sh [--wine] VALUE_A VALUE_B TOOL [RUNNER...]
# The tool runs as "RUNNER... TOOL"; --wine runs the cases that make sense
# for zelmari.exe under Wine (no terminal, no resource limits).
set -u

wine=0
if [ "${1:-}" = "--wine" ]; then wine=1; shift; fi
value_a=$(printf '%s' "$1" | tr 'A-F' 'a-f')
value_b=$(printf '%s' "$2" | tr 'A-F' 'a-f')
tool=$3
shift 3
runner=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

passed=0
failed=0
z() { "${runner[@]}" "$tool" "$@"; }
hex() { od -An -v -tx1 "$@" | tr -d ' \n'; }
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; [ -n "${2:-}" ] && echo "  $2"; return 0; }

# name, wanted, got
same() { if [ "$2" = "$3" ]; then pass; else fail "$1" "wanted '$2', got '$3'"; fi; }

# name, wanted exit code, stderr pattern, stdin, arguments...
# Every message must start with "zelmari: " and nothing may reach stdout.
refused() {
    local name=$1 want=$2 pattern=$3 input=$4
    shift 4
    printf '%s' "$input" | z "$@" >out.txt 2>err.txt
    local rc=$?
    if [ "$rc" != "$want" ]; then fail "$name" "exit code $rc, wanted $want; stderr: $(cat err.txt)"; return; fi
    if ! grep -Eq -- "$pattern" err.txt; then fail "$name" "stderr lacks /$pattern/: $(cat err.txt)"; return; fi
    if ! head -n1 err.txt | grep -q '^zelmari: '; then fail "$name" "message not prefixed: $(head -n1 err.txt)"; return; fi
    if [ -s out.txt ]; then fail "$name" "wrote to stdout: $(head -c 64 out.txt | hex)"; return; fi
    pass
}

# --- known answers, raw and hex ----------------------------------------------

printf '\0\0\0\0\0\0\0\0' | z encrypt --key-hex '' >kat.bin
same "encrypt zero block, empty key" acec93d9a7c03c98 "$(hex kat.bin)"
same "decrypt it back" 0000000000000000 "$(z decrypt --key-hex '' <kat.bin | hex)"
same "hex in, hex out" "7c748c2b3cf46d48" "$(printf '6162 6364\n6566 6768\n' | z encrypt --key-hex '' --hex)"
same "hex output ends in one newline" "0a" "$(printf 6162636465666768 | z encrypt --key-hex '' --hex | tail -c 1 | hex)"
same "hex decrypt" "6162636465666768" "$(echo 7C748C2B3CF46D48 | z decrypt --key-hex '' --hex)"
same "empty input, empty output" "" "$(printf '' | z encrypt --key-hex 00 | hex)"

# --- the other commands --------------------------------------------------------

same "digest of text" 942f7a272bd6ce74 "$(z digest ab c d)"
same "digest of hex" afca0964afca0964 "$(z digest --hex 616263 '' 616263)"
same "digest of empty strings" aaaaaaaaaaaaaaaa "$(z digest '' '' '')"
same "value a" "$value_a" "$(z value a)"
same "value b" "$value_b" "$(z value b)"

# --- files: round trip, in place, nothing lost on failure ------------------------

head -c 3000005 /dev/urandom >data.bin
printf '0123456789abcdef' >key16.bin
z encrypt --in data.bin --out data.enc --key-file key16.bin --quiet
same "output is whole blocks" 3000008 "$(wc -c <data.enc | tr -d ' ')"
z decrypt --in data.enc --out data.dec --key-file key16.bin --quiet
head -c 3000005 data.dec >data.back
if cmp -s data.bin data.back; then pass; else fail "multi-megabyte round trip"; fi
same "decrypted tail is the zero fill" 000000 "$(tail -c 3 data.dec | hex)"

cp data.bin inplace.bin
z encrypt --in inplace.bin --out inplace.bin --key-hex 30313233343536373839616263646566 --quiet
if cmp -s inplace.bin data.enc; then pass; else fail "--in X --out X encrypts X"; fi

printf 'keep' >kept.txt
printf '00 11 zz' | z encrypt --hex --key-hex 00 --out kept.txt 2>/dev/null
same "failed run leaves the output file" keep "$(cat kept.txt)"
same "failed run leaves no scratch file" "" "$(ls | grep zelmari- || true)"

refused "unknown command" 2 'subcommand|frobnicate' '' frobnicate
refused "bad key hex" 2 "--key-hex: 'z' at position 3" '' encrypt --key-hex 00z1
refused "bad data hex" 1 "'x' at character 6" '0011 x' encrypt --hex --key-hex 00

if [ "$wine" = 1 ]; then
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit
fi

# --- streaming -------------------------------------------------------------------

# 200 KiB of one block: several library calls, each block the known answer.
yes abcdefgh | tr -d '\n' | head -c 204800 >blocks.bin
z encrypt --key-hex '' --in blocks.bin --quiet | hex >blocks.hex
same "chunks are transparent" "$(yes 7c748c2b3cf46d48 | head -n 25600 | tr -d '\n')" "$(cat blocks.hex)"

# 48 MiB through a 24 MiB data limit: memory does not grow with the input.
(ulimit -d 24576 && head -c 50331648 /dev/zero | z encrypt --key-hex 00 | wc -c | tr -d ' ') >flat.txt 2>flat.err
if [ "$(cat flat.txt)" = 50331648 ]; then pass; else fail "memory stays flat" "$(cat flat.txt flat.err)"; fi

# --- keys ----------------------------------------------------------------------------

export ZELMARI_TEST_KEY=3031323334353637383961626364656630
same "--key-env equals --key-hex" "$(printf abcdefgh | z encrypt --key-hex 3031323334353637383961626364656630 | hex)" \
    "$(printf abcdefgh | z encrypt --key-env ZELMARI_TEST_KEY | hex)"
printf '01234567' >key8.bin
same "--key-file equals --key-hex" "$(printf abcdefgh | z encrypt --key-hex 3031323334353637 | hex)" \
    "$(printf abcdefgh | z encrypt --key-file key8.bin | hex)"
same "partial block is completed with zeros" \
    "$(printf 'abcde\0\0\0' | z encrypt --key-hex 3031323334353637 | hex)" "$(printf abcde | z encrypt --key-hex 3031323334353637 | hex)"

# --- errors: message and exit code -------------------------------------------------

unset ZELMARI_TEST_UNSET
refused "no command" 2 'subcommand' ''
refused "no key" 2 'one of --key-hex, --key-file, --key-env' '' encrypt
refused "two keys" 2 'excludes' '' encrypt --key-hex 00 --key-env ZELMARI_TEST_KEY
refused "odd key hex" 2 '--key-hex: odd number of hex digits' '' decrypt --key-hex 001
refused "unset key variable" 2 'ZELMARI_TEST_UNSET is not set' '' encrypt --key-env ZELMARI_TEST_UNSET
refused "missing key file" 1 '--key-file: cannot open nokey.bin: No such file' '' encrypt --key-file nokey.bin
refused "missing input" 1 'cannot open nothing.bin: No such file' '' encrypt --key-hex 00 --in nothing.bin
refused "output in a missing folder" 1 'cannot create a file beside nodir/x' 'abc' encrypt --key-hex 00 --out nodir/x
refused "odd data hex" 1 'odd number of hex digits' '001' encrypt --hex --key-hex 00
refused "unknown option" 2 'bogus' '' encrypt --key-hex 00 --bogus
refused "digest lengths" 1 'A exactly as long as B and C' '' digest abc d e
refused "digest hex" 2 "B: 'q' at position 1" '' digest --hex 00 q0 ''
refused "digest arity" 2 'strings' '' digest a b
refused "value c" 2 'which' '' value c

printf '' | z encrypt --key-hex c0ffee15c0ffee15 --in nothing.bin 2>err.txt
if grep -qi 'c0ffee' err.txt; then fail "key printed in a message"; else pass; fi

# --- help and version ------------------------------------------------------------------

z --help >help.txt; rc=$?
same "--help exits 0" 0 "$rc"
if grep -q 'encrypt' help.txt && grep -q 'Exit codes' help.txt; then pass; else fail "--help lists commands and exit codes"; fi
z encrypt --help >help.txt
if grep -q 'zero bytes' help.txt && grep -q -- '--key-file or --key-env' help.txt; then pass; else fail "encrypt --help explains blocks and key visibility"; fi
if z --version | grep -Eq '^zelmari [0-9]+\.[0-9]+\.[0-9]+$'; then pass; else fail "--version"; fi

# --- progress on a terminal ------------------------------------------------------------

if command -v script >/dev/null; then
    head -c 4194304 /dev/zero >big.bin
    script -qec "$tool encrypt --key-hex 00 --in big.bin --out big.enc" /dev/null >tty.txt
    if grep -q '100%' tty.txt; then pass; else fail "progress bar on a terminal" "$(tr '\r' '\n' <tty.txt | tail -n 2)"; fi
    z encrypt --key-hex 00 --in big.bin >big.plain
    if cmp -s big.enc big.plain; then pass; else fail "progress does not touch the data"; fi
    script -qec "$tool encrypt --quiet --key-hex 00 --in big.bin --out big.enc" /dev/null >tty.txt
    if grep -q '%' tty.txt; then fail "--quiet still shows progress"; else pass; fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
