#!/usr/bin/env bash
# End-to-end tests of the zelmari tool.
#   cli_test.sh [--wine] [--checked] [--helper PROGRAM] VALUE_A VALUE_B TOOL [RUNNER...]
# The tool runs as "RUNNER... TOOL". --wine runs the cases that make sense
# for zelmari.exe under Wine (no terminal, no resource limits, no POSIX
# file kinds). --checked is for a tool built with sanitizers or run under
# valgrind: smaller data, no resource limits. --helper names the Windows
# helper (tests/cli/win_helper.c) that holds a file open as another program
# would and passes what a Linux command line cannot.
set -u

wine=0
checked=0
helper=
while :; do
    case "${1:-}" in
    --wine) wine=1; shift ;;
    --checked) checked=1; shift ;;
    --helper) helper=$2; shift 2 ;;
    *) break ;;
    esac
done
value_a=$(printf '%s' "$1" | tr 'A-F' 'a-f')
value_b=$(printf '%s' "$2" | tr 'A-F' 'a-f')
tool=$3
case "$tool" in /*) ;; */*) tool=$PWD/$tool ;; esac  # the cases run in a scratch folder
shift 3
runner=("$@")

work=$(mktemp -d)
# Nothing a case starts outlives the script: at exit every process still
# working in the scratch folder is killed (under Wine that includes the
# program, which runs apart from the loader started here), then the folder
# goes; files made append-only or immutable by a case lose those flags first.
end_started() {
    local d cwd
    for d in /proc/[0-9]*; do
        [ "${d#/proc/}" = "$$" ] && continue
        cwd=$(readlink "$d/cwd" 2>/dev/null) || continue
        case "$cwd" in "$work" | "$work"/*) kill -KILL "${d#/proc/}" 2>/dev/null ;; esac
    done
}
# Kernel settings a case turned on (NAME=VALUE to put back).
restore_sysctl=()
restore_sysctls() {
    local s
    for s in "${restore_sysctl[@]}"; do echo "${s#*=}" >"/proc/sys/fs/${s%%=*}"; done
}
trap 'cd /; end_started; restore_sysctls; chattr -R -a -i "$work" >/dev/null 2>&1; rm -rf "$work"' EXIT
# Gives a process started here 30 s to end, then kills it and, under Wine,
# the program it runs (pid, program pid); false if it had to be killed.
ended_within_30s() {
    local i
    for i in $(seq 300); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "${2:-$1}" "$1" 2>/dev/null
    return 1
}
cd "$work" || exit 1
umask 022

passed=0
failed=0
z() { "${runner[@]}" "$tool" "$@"; }
hex() { od -An -v -tx1 "$@" | tr -d ' \n'; }
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; [ -n "${2:-}" ] && echo "  $2"; return 0; }
skip() { echo "SKIP: $1: $2"; }
scratch_left() { ls -A | grep 'zelmari-' || true; }

# name, wanted, got
same() { if [ "$2" = "$3" ]; then pass; else fail "$1" "wanted '$2', got '$3'"; fi; }

# name, wanted exit code, stderr pattern, stdin, arguments...
# Every message must start with "zelmari: " and nothing may reach stdout.
refused() {
    local name=$1 want=$2 pattern=$3 input=$4
    shift 4
    printf '%s' "$input" | z "$@" >out.txt 2>err.txt
    local rc=$?
    if [ "$rc" != "$want" ]; then fail "$name" "exit code $rc, wanted $want; stderr: $(cat err.txt)"; return 1; fi
    if ! grep -Eq -- "$pattern" err.txt; then fail "$name" "stderr lacks /$pattern/: $(cat err.txt)"; return 1; fi
    if ! head -n1 err.txt | grep -q '^zelmari: '; then fail "$name" "message not prefixed: $(head -n1 err.txt)"; return 1; fi
    if [ -s out.txt ]; then fail "$name" "wrote to stdout: $(head -c 64 out.txt | hex)"; return 1; fi
    pass
}

# As refused, and no message may hold any of the key's digits given as SECRET.
# name, wanted exit code, stderr pattern, secret, arguments...
keyfree() {
    local name=$1 want=$2 pattern=$3 secret=$4
    shift 4
    refused "$name" "$want" "$pattern" '' "$@" || return
    if grep -qiF -- "$secret" err.txt; then fail "$name: key in a message" "$(cat err.txt)"; else pass; fi
}

# --- known answers, raw and hex ----------------------------------------------

printf '\0\0\0\0\0\0\0\0' | z encrypt --key-hex '' >kat.bin
same "encrypt zero block, empty key" acec93d9a7c03c98 "$(hex kat.bin)"
same "decrypt it back" 0000000000000000 "$(z decrypt --key-hex '' <kat.bin | hex)"
same "hex in, hex out" "7c748c2b3cf46d48" "$(printf '6162 6364\n6566 6768\n' | z encrypt --key-hex '' --hex)"
same "hex output ends in one newline" "0a" "$(printf 6162636465666768 | z encrypt --key-hex '' --hex | tail -c 1 | hex)"
same "hex decrypt" "6162636465666768" "$(echo 7C748C2B3CF46D48 | z decrypt --key-hex '' --hex)"
same "empty input, empty output" "" "$(printf '' | z encrypt --key-hex 00 | hex)"
same "hex after a UTF-8 byte-order mark" "7c748c2b3cf46d48" \
    "$(printf '\357\273\2776162636465666768\r\n' | z encrypt --key-hex '' --hex)"

# Hex text as input: printf FORMAT | zelmari ARGS must exit with EXIT and
# write exactly WANTED (a printf format: the final newline, or nothing).
# Columns: case | FORMAT | ARGS | EXIT | WANTED
while IFS='|' read -r -u 4 name format args want wanted; do
    name=$(echo $name) format=$(echo $format) want=$(echo $want) wanted=$(echo $wanted)
    printf "$format" >hexin.txt
    eval "z $args" <hexin.txt >hexout.txt 2>err.txt
    rc=$?
    if [ "$rc" != "$want" ]; then fail "hex input: $name" "exit code $rc, wanted $want; stderr: $(cat err.txt)"; continue; fi
    same "hex input: $name" "$(printf "$wanted" | hex)" "$(hex hexout.txt)"
done 4<<'EOF'
a tab is white space       | 61626364\t65666768\n        | encrypt --key-hex '' --hex | 0 | 7c748c2b3cf46d48\n
form feed, CR, VT too      | 6162\f6364\r\n6566\v6768    | encrypt --key-hex '' --hex | 0 | 7c748c2b3cf46d48\n
empty input writes nothing |                             | encrypt --key-hex '' --hex | 0 |
white space alone, nothing | \n\t \r\n                   | encrypt --key-hex '' --hex | 0 |
one block and a newline    | 7c748c2b3cf46d48\n          | decrypt --key-hex '' --hex | 0 | 6162636465666768\n
one block, CRLF            | 7c748c2b3cf46d48\r\n        | decrypt --key-hex '' --hex | 0 | 6162636465666768\n
EOF
# From a file, whose size (17 bytes) is known before reading: the check for
# whole blocks must count the data, not the newline.
printf '7c748c2b3cf46d48\n' >oneblock.hex
same "a 17-byte hex file of one block decrypts" 6162636465666768 "$(z decrypt --key-hex '' --hex --in oneblock.hex)"

# Long hex text, decoded many characters at a time: the same bytes in any
# case and with white space anywhere, both ways; a bad character far into
# the text is named at its place.
head -c 100003 /dev/urandom >hexdata.bin
z encrypt --key-hex 00 --in hexdata.bin | hex >hexdata.want
hex hexdata.bin >hexdata.txt
# Columns: case | how the text is made from the data's hex (hexdata.txt)
while IFS='|' read -r -u 4 name make; do
    name=$(echo $name)
    eval "$make" <hexdata.txt >hexdata.in
    same "long hex text: $name" "$(cat hexdata.want)" "$(z encrypt --key-hex 00 --hex --in hexdata.in 2>&1 | tr -d '\n')"
done 4<<'EOF'
lowercase, one line          | cat
uppercase                    | tr a-f A-F
a line every 37 characters   | fold -w 37
bytes apart, as od shows     | sed 's/../& /g'
tabs and CRLF every 1000     | fold -w 1000 | sed 's/$/\r/; s/^\(.\{9\}\)/\1\t/'
EOF
# 100003 bytes encrypted as 100008: decrypted, the data and five zero bytes.
same "long hex text decrypted" "$(cat hexdata.txt)0000000000" "$(z decrypt --key-hex 00 --hex --in hexdata.want | tr -d '\n')"
{ head -c 5001 hexdata.txt; printf x; cat hexdata.txt; } >hexbad.txt
refused "a bad character far into hex text" 1 "'x' at character 5002 is not a hex digit" '' encrypt --key-hex 00 --hex --in hexbad.txt

# --- the other commands --------------------------------------------------------

same "digest of text" 942f7a272bd6ce74 "$(z digest ab c d)"
same "digest of hex" afca0964afca0964 "$(z digest --hex 616263 '' 616263)"
same "digest of empty strings" aaaaaaaaaaaaaaaa "$(z digest '' '' '')"
same "value a" "$value_a" "$(z value a)"
same "value b" "$value_b" "$(z value b)"

# --- files: round trip, in place, nothing lost on failure ------------------------

size=3000005
[ "$checked" = 1 ] && size=100005  # still two chunks
rounded=$(((size + 7) / 8 * 8))
head -c "$size" /dev/urandom >data.bin
printf '\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020' >key16.bin
z encrypt --in data.bin --out data.enc --key-file key16.bin --quiet
same "output is whole blocks" "$rounded" "$(wc -c <data.enc | tr -d ' ')"
z decrypt --in data.enc --out data.dec --key-file key16.bin --quiet
head -c "$size" data.dec >data.back
if cmp -s data.bin data.back; then pass; else fail "multi-megabyte round trip"; fi
same "decrypted tail is the zero fill" 000000 "$(tail -c 3 data.dec | hex)"

cp data.bin inplace.bin
z encrypt --in inplace.bin --out inplace.bin --key-hex 0102030405060708090a0b0c0d0e0f10 --quiet
if cmp -s inplace.bin data.enc; then pass; else fail "--in X --out X encrypts X"; fi

printf 'keep' >kept.txt
printf '00 11 zz' | z encrypt --hex --key-hex 00 --out kept.txt 2>/dev/null
same "failed run leaves the output file" keep "$(cat kept.txt)"
same "failed run leaves no scratch file" "" "$(scratch_left)"

# --- output targets ------------------------------------------------------------

# Each row runs in a fresh folder holding plain.bin (a last partial block
# included) and want.enc, what standard output gets for it:
#   zelmari encrypt --key-hex 00 --quiet --out OUT IN
# and afterwards no scratch file may be left beside the target.
# Columns: kind | where (native, wine, both) | made by | OUT | IN | exit | afterwards
# Directories and read-only files are refused before any work: their input
# never ends, so a tool that started would be stopped by the time limit.
device() {  # path major minor: a device node, or the reason there can be none
    mknod "$1" c "$2" "$3" 2>/dev/null && { : >"$1"; } 2>/dev/null && return
    rm -f "$1"
    echo "mknod is not permitted here (or the folder does not allow devices)"
    return 1
}
# The reader is a child of the shell that runs the cases, which waits for it
# ($reader) before looking at what it read.
fifo_reader() { mkfifo "$1" && { timeout 60 cat "$1" >fifo.out & } && reader=$!; }
# A file with an ACL that refuses its group and lets a named user in: the
# mode's group bits then hold the ACL's mask, not the group's rights.
acl_file() {
    command -v setfacl >/dev/null || { echo "needs setfacl and getfacl (Debian: acl)"; return 1; }
    printf old >"$1" && chmod 660 "$1"
    setfacl -m g::---,u:nobody:rw- "$1" 2>/dev/null || { echo "this file system takes no ACLs"; return 1; }
}
# A file without an ACL in a folder whose default ACL lets a named user in:
# a new file made there would get that ACL, the replaced file must not.
default_acl_folder() {  # folder file
    command -v setfacl >/dev/null || { echo "needs setfacl and getfacl (Debian: acl)"; return 1; }
    mkdir "$1" && setfacl -d -m u:nobody:rw- "$1" 2>/dev/null || { echo "this file system takes no ACLs"; return 1; }
    printf old >"$1/$2" && setfacl -b "$1/$2" && chmod 664 "$1/$2"
}
acl_is() {
    local got
    got=$(getfacl -c "$1" 2>&1 | grep . | tr '\n' ' ')
    [ "$got" = "$2" ] || { echo "ACL of $1: $got"; return 1; }
}
xattr_file() {
    command -v setfattr >/dev/null || { echo "needs setfattr and getfattr (Debian: attr)"; return 1; }
    printf old >"$1"
    setfattr -n user.origin -v kept "$1" 2>/dev/null && setfattr -n user.binary -v 0x00ff0a "$1" ||
        { echo "this file system takes no user attributes"; return 1; }
}
xattr_is() {  # file name wanted-value-in-hex
    local got
    got=$(getfattr --only-values -n "$2" "$1" 2>/dev/null | hex)
    [ "$got" = "$3" ] || { echo "$2 of $1 is '$got', wanted '$3'"; return 1; }
}
mode_is() { [ "$(stat -c %a "$1")" = "$2" ] || { echo "mode $(stat -c %a "$1"), wanted $2"; return 1; }; }
same_file() { cmp -s "$1" "$2" || { echo "$1 differs from $2"; return 1; }; }
same_text() { [ "$(cat "$1")" = "$2" ] || { echo "$1 holds '$(head -c 32 "$1")', wanted '$2'"; return 1; }; }
regular() { [ -f "$1" ] && [ ! -L "$1" ] || { echo "$1 is not a regular file"; return 1; }; }
kind_is() { [ "$1" "$2" ] || { echo "$2 is no longer of its kind: $(ls -l "$2")"; return 1; }; }

head -c 20003 /dev/urandom >plain.bin
z encrypt --key-hex 00 --quiet <plain.bin >want.enc
n=0
while IFS='|' read -r -u 4 kind where setup out in want check; do
    kind=$(echo $kind) where=$(echo $where) out=$(echo $out) want=$(echo $want)
    case "$where" in both) ;; wine) [ "$wine" = 1 ] || continue ;; native) [ "$wine" = 0 ] || continue ;; esac
    n=$((n + 1))
    mkdir "target-$n" && cp plain.bin want.enc "target-$n/" && cd "target-$n" || exit 1
    reader=
    if ! eval "$setup" >why.txt; then
        skip "output target: $kind" "$(cat why.txt)"
    else
        eval "timeout 60 ${runner[*]} $tool encrypt --key-hex 00 --quiet --out $out $in" </dev/null >out.txt 2>err.txt
        rc=$?
        [ -n "$reader" ] && wait "$reader"
        if [ "$rc" != "$want" ]; then
            fail "output target: $kind" "exit code $rc, wanted $want; stderr: $(cat err.txt)"
        elif [ "$want" != 0 ] && ! head -n1 err.txt | grep -q '^zelmari: '; then
            fail "output target: $kind" "no message on failure: $(cat err.txt)"
        elif ! why=$(eval "$check"); then
            fail "output target: $kind" "$why"
        elif [ -n "$(scratch_left)" ]; then
            fail "output target: $kind" "scratch file left: $(scratch_left)"
        else
            pass
        fi
    fi
    cd ..
done 4<<'EOF'
new file          | both   | :                               | t   | --in plain.bin | 0 | regular t && same_file t want.enc
new file's mode   | native | :                               | t   | --in plain.bin | 0 | mode_is t 644
regular file      | both   | printf old >t                   | t   | --in plain.bin | 0 | regular t && same_file t want.enc
its mode is kept  | native | printf old >t; chmod 666 t      | t   | --in plain.bin | 0 | mode_is t 666
set-ID bits drop  | native | printf old >t; chmod 6755 t     | t   | --in plain.bin | 0 | mode_is t 755
in place          | both   | cp plain.bin t                  | t   | --in t         | 0 | same_file t want.enc
read-only file    | both   | printf old >t; chmod 444 t      | t   | </dev/zero     | 1 | same_text t old
symlink           | both   | printf old >real; ln -s real t  | t   | --in plain.bin | 0 | kind_is -L t && same_file real want.enc
symlink, in place | both   | cp plain.bin real; ln -s real t | t   | --in t         | 0 | kind_is -L t && same_file real want.enc
dangling symlink  | native | ln -s real t                    | t   | --in plain.bin | 0 | kind_is -L t && same_file real want.enc
device node       | native | device t 1 3                    | t   | --in plain.bin | 0 | kind_is -c t
full device node  | native | device t 1 7                    | t   | --in plain.bin | 1 | kind_is -c t && grep -q 'No space left' err.txt
FIFO              | native | fifo_reader t                   | t   | --in plain.bin | 0 | kind_is -p t && same_file fifo.out want.enc
ACL is kept       | native | acl_file t                      | t   | --in plain.bin | 0 | same_file t want.enc && mode_is t 660 && acl_is t 'user::rw- user:nobody:rw- group::--- mask::rw- other::--- '
attributes kept   | native | xattr_file t                    | t   | --in plain.bin | 0 | same_file t want.enc && xattr_is t user.origin 6b657074 && xattr_is t user.binary 00ff0a
no folder's default ACL | native | default_acl_folder d t    | d/t | --in plain.bin | 0 | same_file d/t want.enc && mode_is d/t 664 && acl_is d/t 'user::rw- group::rw- other::r-- '
directory         | both   | mkdir t                         | t   | </dev/zero     | 1 | kind_is -d t && grep -q 't is a directory' err.txt
NUL               | wine   | :                               | NUL | --in plain.bin | 0 | [ ! -e NUL ] && [ ! -e nul ]
EOF

# /dev/stdout into a pipe names no file: it is written as standard output.
if [ "$wine" = 0 ]; then
    same "--out /dev/stdout into a pipe" "$(hex want.enc)" \
        "$(z encrypt --key-hex 00 --quiet --out /dev/stdout --in plain.bin | hex)"
fi

# File names in any script, for --in, --out and --key-file.
cp plain.bin 'Ωμέγα.bin' && printf '\0' >'鍵.key'
z encrypt --quiet --key-file '鍵.key' --in 'Ωμέγα.bin' --out '日本語.bin' 2>err.txt
same "names outside any code page: exit code" 0 "$?"
if cmp -s '日本語.bin' want.enc; then pass; else fail "names outside any code page" "$(cat err.txt)"; fi
same "names outside any code page: no scratch file left" "" "$(scratch_left)"

# Long names and paths: a 255-character name, a path past 260 characters
# (Windows' classic limit, which the scratch suffix alone would pass) for
# --in and --out, and on Windows the \\?\ form of such a path.
long=$(printf 'n%.0s' $(seq 255))
deep=$(printf 'd%.0s' $(seq 200))/$(printf 'f%.0s' $(seq 100))
mkdir -p "${deep%/*}"
for out in "$long" "$deep"; do
    z encrypt --key-hex 00 --quiet --in plain.bin --out "$out" 2>err.txt
    same "--out, a ${#out}-character path: exit code" 0 "$?"
    if cmp -s "$out" want.enc; then pass; else fail "--out, a ${#out}-character path" "$(cat err.txt)"; fi
    same "--out, a ${#out}-character path: no scratch file left" "" "$(scratch_left; ls -A "${deep%/*}" | grep zelmari-)"
    cp plain.bin "$out"
    z encrypt --key-hex 00 --quiet --in "$out" >long.enc 2>err.txt
    if cmp -s long.enc want.enc; then pass; else fail "--in, a ${#out}-character path" "$(cat err.txt)"; fi
    rm -f "$out"
done
if [ "$wine" = 1 ]; then
    verbatim="\\\\?\\Z:${PWD//\//\\}\\${deep//\//\\}"
    z encrypt --key-hex 00 --quiet --in plain.bin --out "$verbatim" 2>err.txt
    same "--out, a \\\\?\\ path: exit code" 0 "$?"
    if cmp -s "$deep" want.enc; then pass; else fail "--out, a \\\\?\\ path" "$(cat err.txt)"; fi
    cp plain.bin "$deep"
    z encrypt --key-hex 00 --quiet --in "$verbatim" >long.enc 2>err.txt
    if cmp -s long.enc want.enc; then pass; else fail "--in, a \\\\?\\ path" "$(cat err.txt)"; fi
fi

# Text in any script reaches the digest as UTF-8, the same bytes on every
# system: each row's text must give the digest of its UTF-8 bytes in hex.
# Columns: A | B | C | the same in hex (A B C)
while IFS='|' read -r -u 4 a b c hexed; do
    a=$(echo $a) b=$(echo $b) c=$(echo $c)
    same "digest of '$a' '$b' '$c' as UTF-8" "$(z digest --hex $hexed)" "$(z digest "$a" "$b" "$c" 2>&1)"
done 4<<'EOF'
日本 | 日 | 本 | e697a5e69cac e697a5 e69cac
αβ  | α  | β  | ceb1ceb2 ceb1 ceb2
éé  | é  | é  | c3a9c3a9 c3a9 c3a9
aß  | a  | ß  | 61c39f 61 c39f
EOF
if [ -n "$helper" ]; then
    # A lone surrogate has no UTF-8 form: refused, by position, not mangled.
    "${runner[@]}" "$helper" run "Z:${tool//\//\\}" digest ab @ d >out.txt 2>err.txt
    same "an argument that is not valid UTF-16: exit code" 2 "$?"
    if grep -q '^zelmari: argument 3 is not valid Unicode text (not shown)' err.txt && [ ! -s out.txt ]; then pass; else
        fail "an argument that is not valid UTF-16: message" "$(cat err.txt)"
    fi

    # A file another program holds open without sharing it for deletion
    # cannot be replaced: refused before any input is read (it never ends).
    printf old >held.bin
    rm -f hold.fifo && mkfifo hold.fifo
    "${runner[@]}" "$helper" hold held.bin <hold.fifo >held.txt 2>&1 &
    holder=$!
    exec 5>hold.fifo
    for i in $(seq 300); do grep -q held held.txt && break; sleep 0.1; done
    timeout 60 "${runner[@]}" "$tool" encrypt --key-hex 00 --quiet --out held.bin </dev/zero 2>err.txt
    same "a file held open by another program: exit code" 1 "$?"
    if grep -q '^zelmari: held.bin is open in another program that does not let it be replaced' err.txt; then pass; else
        fail "a file held open by another program: message" "$(cat err.txt held.txt)"
    fi
    exec 5>&-
    wait "$holder"
    same "a file held open by another program stays" old "$(cat held.bin)"
    same "a file held open by another program: no scratch file left" "" "$(scratch_left)"

    # A replaced hidden, system file keeps those attributes (2 and 4).
    printf old >hidden.bin
    "${runner[@]}" "$helper" attributes hidden.bin 6 >/dev/null
    z encrypt --key-hex 00 --quiet --in plain.bin --out hidden.bin 2>err.txt
    got=$("${runner[@]}" "$helper" attributes hidden.bin | tr -d '\r')
    if cmp -s hidden.bin want.enc && [ $((0x${got:-0} & 6)) = 6 ]; then pass; else
        fail "a hidden, system file replaced keeps its attributes" "attributes ${got:-none}; $(cat err.txt)"
    fi
elif [ "$wine" = 1 ]; then
    skip "Windows-only arguments and sharing" "no --helper given"
fi

# --- keys ----------------------------------------------------------------------------

export ZELMARI_TEST_KEY=3031323334353637383961626364656630
same "--key-env equals --key-hex" "$(printf abcdefgh | z encrypt --key-hex 3031323334353637383961626364656630 2>/dev/null | hex)" \
    "$(printf abcdefgh | z encrypt --key-env ZELMARI_TEST_KEY 2>/dev/null | hex)"
printf '01234567' >key8.bin
same "--key-file equals --key-hex" "$(printf abcdefgh | z encrypt --key-hex 3031323334353637 | hex)" \
    "$(printf abcdefgh | z encrypt --key-file key8.bin 2>/dev/null | hex)"
same "partial block is completed with zeros" \
    "$(printf 'abcde\0\0\0' | z encrypt --key-hex 3031323334353637 | hex)" "$(printf abcde | z encrypt --key-hex 3031323334353637 | hex)"

# Empty keys: only an explicit --key-hex "" gives one.
export ZELMARI_TEST_EMPTY= ZELMARI_TEST_BLANK='  '
: >empty.key
refused "empty key variable" 2 'ZELMARI_TEST_EMPTY is empty' '' encrypt --key-env ZELMARI_TEST_EMPTY
refused "blank key variable" 2 'ZELMARI_TEST_BLANK holds no hex digits' '' encrypt --key-env ZELMARI_TEST_BLANK
refused "empty key file" 2 'empty.key is empty' '' encrypt --key-file empty.key
refused "blank --key-hex" 2 '--key-hex: there are no hex digits' '' encrypt --key-hex ' '

# Keys that run, with a warning: past 16 bytes, and a key file of hex text.
printf abcdefgh | z encrypt --key-hex 0102030405060708090a0b0c0d0e0f1011 >long.enc 2>err.txt
if grep -q '^zelmari: warning: the key has 17 bytes; only the first 16 are used' err.txt; then pass; else fail "warning for a key past 16 bytes" "$(cat err.txt)"; fi
same "a key past 16 bytes uses the first 16" "$(printf abcdefgh | z encrypt --key-hex 0102030405060708090a0b0c0d0e0f10 | hex)" "$(hex long.enc)"
echo 0102030405060708 >key.txt
printf abcdefgh | z encrypt --key-file key.txt >/dev/null 2>err.txt
if grep -q '^zelmari: warning: --key-file: key.txt looks like hex text' err.txt; then pass; else fail "warning for a key file of hex text" "$(cat err.txt)"; fi
printf abcdefgh | z encrypt --key-file key16.bin >/dev/null 2>err.txt
same "no warning for a raw 16-byte key file" "" "$(cat err.txt)"
# A key written by echo ends with its line break, which is part of the key.
# Columns: case | the key file's bytes (printf) | wanted warning, or none
while IFS='|' read -r -u 4 name bytes wanted; do
    name=$(echo $name) bytes=$(echo $bytes) wanted=$(echo $wanted)
    printf "$bytes" >line.key
    printf abcdefgh | z encrypt --key-file line.key >/dev/null 2>err.txt
    if [ "$wanted" = none ]; then
        if grep -q 'line break' err.txt; then fail "key file, $name: a warning of its line break" "$(cat err.txt)"; else pass; fi
    elif grep -qF "zelmari: warning: --key-file: line.key is a line of text, and its line break is part of the key ($wanted)" err.txt; then
        pass
    else
        fail "key file, $name: warning" "$(cat err.txt)"
    fi
done 4<<'EOF'
8 characters and LF     | abcdefgh\n         | 9 bytes: triple mode
3 characters and CRLF   | abc\r\n           | 5 bytes
15 characters and LF    | abcdefghijklmno\n  | 16 bytes: triple mode
16 characters and LF    | abcdefghijklmnop\n | none
no line break           | abcdefgh           | none
a control byte          | ab\001\n          | none
binary ending in LF     | \377\376\375\n     | none
a line break alone      | \n                 | none
EOF

# A key file may hold up to 1 MiB (of which 16 bytes are used); one byte
# more is refused.
head -c 1048576 /dev/zero >mib.key
same "a key file of exactly 1 MiB" "$(printf abcdefgh | z encrypt --key-hex 00000000000000000000000000000000 | hex)" \
    "$(printf abcdefgh | z encrypt --key-file mib.key 2>err.txt | hex)"
if grep -q 'the key has 1048576 bytes; only the first 16 are used' err.txt; then pass; else fail "a key file of 1 MiB: warning" "$(cat err.txt)"; fi
head -c 1048577 /dev/zero >mib1.key
refused "a key file of 1 MiB and a byte" 1 'mib1.key is larger than 1 MiB' '' encrypt --key-file mib1.key

# --key-hex= is what --key-hex="$KEY" gives with an empty KEY: the empty key,
# as --key-hex "" is; an empty --out= or --in= is still an empty name.
same "--key-hex= is the empty key" 7c748c2b3cf46d48 "$(printf abcdefgh | z encrypt --key-hex= 2>&1 | hex)"
same "--key-hex=\"\" is the empty key" 7c748c2b3cf46d48 "$(printf 6162636465666768 | z encrypt --hex --key-hex="" 2>&1)"
refused "--out=" 2 '--out: an empty file name' 'abc' encrypt --key-hex 00 --out=
refused "--key-file=" 2 '--key-file: an empty file name' '' encrypt --key-file=

# --- errors: message and exit code -------------------------------------------------

refused "unknown command" 2 "unknown command 'frobnicate'" '' frobnicate
refused "no command" 2 'give a command' ''
refused "no key" 2 'give the key with one of --key-hex, --key-file, --key-env' '' encrypt
refused "two keys" 2 'give the key only once' '' encrypt --key-hex 00 --key-env ZELMARI_TEST_KEY
refused "a key option twice" 2 '--key-hex is given 2 times; give it once' '' encrypt --key-hex 00 --key-hex 11
refused "odd key hex" 2 '--key-hex: odd number of hex digits' '' decrypt --key-hex 001
refused "unset key variable" 2 'ZELMARI_TEST_UNSET is not set' '' encrypt --key-env ZELMARI_TEST_UNSET
refused "key variable without a name" 2 '--key-env: needs the name of an environment variable' '' encrypt --key-env ''
if grep -q '  ' err.txt; then fail "key variable without a name: double space" "$(cat err.txt)"; else pass; fi
refused "empty --out" 2 '--out: an empty file name' 'abc' encrypt --key-hex 00 --out ''
refused "empty --in" 2 '--in: an empty file name' '' encrypt --key-hex 00 --in ''
refused "missing key file" 1 '--key-file: cannot open nokey.bin: No such file' '' encrypt --key-file nokey.bin
refused "missing input" 1 'cannot open nothing.bin: No such file' '' encrypt --key-hex 00 --in nothing.bin
refused "output in a missing folder" 1 'cannot create a file beside nodir/x' 'abc' encrypt --key-hex 00 --out nodir/x
refused "odd data hex" 1 'odd number of hex digits' '001' encrypt --hex --key-hex 00
# The last digit 0 is a pending nibble of value 0, still a lone digit.
refused "odd data hex ending in 0" 1 'odd number of hex digits' '000' encrypt --hex --key-hex 00
refused "bad data hex" 1 "'x' at character 6" '0011 x' encrypt --hex --key-hex 00
printf '\377\3760\0000\000' >utf16.txt
refused "UTF-16 hex text" 1 'utf16.txt: the text is UTF-16' '' encrypt --hex --key-hex 00 --in utf16.txt
printf '\376\377\0000\0000' >utf16be.txt
refused "big-endian UTF-16 hex text" 1 'utf16be.txt: the text is UTF-16' '' encrypt --hex --key-hex 00 --in utf16be.txt
refused "unknown option" 2 'unknown option --bogus' '' encrypt --key-hex 00 --bogus
# With no key given, the misspelt or unknown option is what is named.
refused "unknown option, no key" 2 '^zelmari: encrypt: unknown option --bogus' '' encrypt --bogus
keyfree "a misspelt key option" 2 '^zelmari: decrypt: unknown options --key-hexx and --keyhex' c0ffee \
    decrypt --key-hexx=c0ffee --keyhex c0ffee
refused "digest lengths" 1 'A exactly as long as B and C' '' digest abc d e
refused "digest hex" 2 "B: 'q' at character 1" '' digest --hex 00 q0 ''
refused "digest arity" 2 'C is required' '' digest a b
refused "value c" 2 'c not in' '' value c
refused "value -- c" 2 'c not in' '' value -- c
refused "digest arity after --" 2 'C is required' '' digest -- a b
refused "an unknown command's help" 2 "unknown command 'frobnicate'" '' frobnicate --help
# Strings that start with - are taken as options: those are named, with the
# way round them, rather than a string said to be missing.
refused "digest strings taken as options" 2 'digest: -ab and -a were taken as options.*put -- before them' '' digest -ab -a b
refused "digest, an unknown option" 2 'digest: unknown option -x.*put -- before them' '' digest -x a b c
same "digest strings after --" "$(z digest --hex 2d6162 2d61 62)" "$(z digest -- -ab -a b)"

# Ciphertext is whole blocks; anything else is refused and the target stays.
head -c 100005 /dev/zero >cut.bin
printf 'keep' >kept.txt
refused "partial ciphertext file" 1 'cut.bin has 100005 bytes, which is not whole 8-byte blocks' '' \
    decrypt --key-hex 00 --in cut.bin --out kept.txt
cat cut.bin | z decrypt --key-hex 00 --out kept.txt 2>err.txt
same "partial ciphertext stream: exit code" 1 "$?"
if grep -q 'standard input has 100005 bytes' err.txt; then pass; else fail "partial ciphertext stream: message" "$(cat err.txt)"; fi
same "partial ciphertext leaves the target" keep "$(cat kept.txt)"
same "partial ciphertext leaves no scratch file" "" "$(scratch_left)"
refused "partial hex ciphertext" 1 'has 5 bytes' '0011223344' decrypt --hex --key-hex 00

# Standard input that a script read part way, past a header line: the rest
# is the data, and its size counts from there (20 bytes in all: a 4-byte
# header and two blocks), whichever name standard input is given.
printf abcdefghabcdefgh | z encrypt --key-hex '' >two.enc
printf 'HDR\n' | cat - two.enc >cipher.hdr
printf 'HDR\nabcdefghabcdefgh' >plain.hdr
# Columns: case | where (native, both) | command | wanted output (hex)
while IFS='|' read -r -u 4 name where command wanted; do
    name=$(echo $name) where=$(echo $where) wanted=$(echo $wanted)
    [ "$where" = native ] && [ "$wine" = 1 ] && continue
    got=$(eval "$command" 2>err.txt | hex)
    same "after a header: $name" "$wanted" "$got$(cat err.txt)"
done 4<<'EOF'
decrypt the rest of standard input | both   | { read -r hdr; z decrypt --key-hex ''; } <cipher.hdr                 | 61626364656667686162636465666768
decrypt the rest, --in /dev/stdin  | native | { read -r hdr; z decrypt --key-hex '' --in /dev/stdin; } <cipher.hdr | 61626364656667686162636465666768
encrypt the rest of standard input | both   | { read -r hdr; z encrypt --key-hex ''; } <plain.hdr                   | 7c748c2b3cf46d487c748c2b3cf46d48
EOF

# Sizes past 2 GiB and 4 GiB, read from sparse files: the refusal names them
# exactly, before reading anything.
for big in 2147483651 4294967301; do
    if truncate -s "$big" "sparse-$big.bin" 2>/dev/null; then
        refused "size of a $big-byte file" 1 "has $big bytes" '' decrypt --key-hex 00 --in "sparse-$big.bin" --out x
        rm -f "sparse-$big.bin"
    else
        skip "size of a $big-byte file" "no sparse files here"
    fi
done

# No message holds any part of a key.
keyfree "a key split into words" 2 'arguments 4 and 5 are not expected' 4455 encrypt --key-hex 0011 2233 4455
grep -q 2233 err.txt && fail "a key split into words: second word in a message" "$(cat err.txt)"
keyfree "a bad digit in a key" 2 '--key-hex: character 3 is not a hex digit' zz encrypt --key-hex 00zz11
export ZELMARI_TEST_BAD_KEY=00zz11
keyfree "a bad digit in a key variable" 2 'ZELMARI_TEST_BAD_KEY: character 3 is not a hex digit' zz \
    encrypt --key-env ZELMARI_TEST_BAD_KEY
keyfree "a key beside an unknown option" 2 'unknown option --bogus' c0ffee encrypt --key-hex 00 --bogus=c0ffee
keyfree "a key before the command" 2 '^zelmari: encrypt: put --key-hex after the command name' c0ffee \
    --key-hex c0ffee encrypt --key-hex 00
keyfree "the only key before the command" 2 '^zelmari: decrypt: put --key-hex after the command name' c0ffee \
    --key-hex=c0ffee decrypt
refused "options before the command" 2 '^zelmari: encrypt: put --in and --hex after the command name' '' \
    --in x --hex encrypt --key-hex 00
keyfree "a key as a flag's value" 2 '^zelmari: --hex takes no value' c0ffee encrypt --key-hex '' --hex=c0ffee
keyfree "a key as a digest flag's value" 2 '^zelmari: --hex takes no value' c0ffee digest --hex=c0ffee 61 '' 61
keyfree "a key given to --key-env" 2 'variable \(a name that looks like a key, not shown\) is not set' 00112233aabbccdd \
    encrypt --key-env 00112233aabbccdd
keyfree "a key given to --key-file" 1 'cannot open \(a name that looks like a key, not shown\)' 00112233aabbccdd \
    encrypt --key-file 00112233aabbccdd
keyfree "a key and a missing input" 1 'cannot open nothing.bin' c0ffee encrypt --key-hex c0ffee15c0ffee15 --in nothing.bin
keyfree "a key option given to value" 2 '^zelmari: value: unknown option --key-hex' 0123456789abcdef \
    value --key-hex 0123456789abcdef a
keyfree "a key in the place of value's WHICH" 2 '^zelmari: value: WHICH is a or b' 0123456789abcdef value 0123456789abcdef
keyfree "part of a key in the place of value's WHICH" 2 '^zelmari: value: WHICH is a or b' 0123456789abcde value 0123456789abcde
keyfree "a key in the place of the command" 2 '^zelmari: unknown command \(not shown' 0123456789abcdef 0123456789abcdef
keyfree "a key in the place of the command, with --help" 2 '^zelmari: unknown command \(not shown' 0123456789abcdef \
    0123456789abcdef --help

# A usage error ends with where to read more: the named command's own help,
# or the tool's where no command was named. Columns: case | ARGS | WANTED
while IFS='|' read -r -u 4 name args wanted; do
    name=$(echo $name) wanted=$(echo $wanted)
    eval "z $args" </dev/null >out.txt 2>err.txt
    rc=$?
    got=$(tail -n 1 err.txt | tr -d '\r')
    if [ "$rc" != 2 ]; then fail "usage hint: $name" "exit code $rc, wanted 2; stderr: $(cat err.txt)"; continue; fi
    same "usage hint: $name" "Run '$wanted' for usage." "$got"
done 4<<'EOF'
no command                  | --bogus                                 | zelmari --help
an unknown command          | frobnicate                              | zelmari --help
an unknown command's help   | frobnicate --help                       | zelmari --help
no key                      | encrypt                                 | zelmari encrypt --help
an unknown option           | decrypt --key-hex 00 --bogus            | zelmari decrypt --help
a stray word                | encrypt --key-hex 00 x                  | zelmari encrypt --help
a key before the command    | --key-hex 00 decrypt                    | zelmari decrypt --help
an empty key variable       | encrypt --key-env ZELMARI_TEST_EMPTY    | zelmari encrypt --help
too few strings             | digest a b                              | zelmari digest --help
bad hex                     | digest --hex 00 q0 00                   | zelmari digest --help
neither a nor b             | value c                                 | zelmari value --help
EOF
# Counts of one are singular.
refused "one byte of ciphertext" 1 '^zelmari: standard input has 1 byte, which is not whole' 'x' decrypt --key-hex 00
refused "digest lengths of one" 1 'A has 1 byte, B and C have 0 bytes' '' digest a '' ''

# Write errors, for every command: exit 1 with the reason.
write_error() {  # name, how stdout is closed or full, arguments...
    local name=$1 how=$2
    shift 2
    if [ "$how" = full ]; then printf abc | z "$@" >/dev/full 2>err.txt; else printf abc | z "$@" >&- 2>err.txt; fi
    local rc=$?
    if [ "$rc" != 1 ]; then fail "$name" "exit code $rc, wanted 1; stderr: $(cat err.txt)"; return; fi
    if [ "$how" = full ] && ! grep -q '^zelmari: writing standard output: No space left' err.txt; then fail "$name" "$(cat err.txt)"; return; fi
    if [ "$how" = closed ] && ! grep -q '^zelmari: writing standard output: ' err.txt; then fail "$name" "$(cat err.txt)"; return; fi
    pass
}
for how in full closed; do
    write_error "encrypt, stdout $how" $how encrypt --key-hex 00
    write_error "decrypt, stdout $how" $how decrypt --key-hex 00 --in kat.bin
    write_error "digest, stdout $how" $how digest ab c d
    write_error "value a, stdout $how" $how value a
    write_error "value b, stdout $how" $how value b
    write_error "--help, stdout $how" $how --help
    write_error "encrypt --help, stdout $how" $how encrypt --help
    write_error "--version, stdout $how" $how --version
done

# --- help and version ------------------------------------------------------------------

z --help >help.txt; rc=$?
same "--help exits 0" 0 "$rc"
if grep -q 'encrypt' help.txt && grep -q 'Exit codes' help.txt; then pass; else fail "--help lists commands and exit codes"; fi
z encrypt --help >help.txt 2>help.err; rc=$?
if grep -q 'zero bytes' help.txt && grep -q -- '--key-file or --key-env' help.txt; then pass; else
    fail "encrypt --help explains blocks and key visibility" \
        "exit code $rc, $(wc -c <help.txt) bytes: $(head -c 300 help.txt); stderr: $(head -c 300 help.err)"
fi
z digest --help >help.txt
if grep -q 'digest \[OPTIONS\] A B C' help.txt && ! grep -q 'x 3' help.txt; then pass; else fail "digest --help names A, B and C" "$(cat help.txt)"; fi
if z --version | grep -Eq '^zelmari [0-9]+\.[0-9]+\.[0-9]+$'; then pass; else fail "--version"; fi

# --- signals ---------------------------------------------------------------------------

# The tool waits on a FIFO for more input while its output is open; the
# signal must leave no scratch file and end the tool as the signal would.
# Where the file system makes unnamed files, the output has no name until
# the run succeeds; elsewhere it is a scratch file that the tool's handler
# removes. no_unnamed runs a command as on a file system without unnamed
# files (O_TMPFILE refused by a seccomp filter, on x86-64 and 32-bit x86),
# so that the named scratch file and the handler are tested too.
# refusing CALL COMMAND...: runs COMMAND with one system call refused by a
# seccomp filter (x86-64 and 32-bit x86), as a file system or a system that
# lacks it would refuse it: "tmpfile", an unnamed file (O_TMPFILE, with
# EOPNOTSUPP); "setxattr", an extended attribute or ACL set on an open file
# (fsetxattr, with EPERM).
refusing=(python3 -c '
import ctypes, os, struct, sys
def op(code, jt, jf, k): return struct.pack("HBBI", code, jt, jf, k)
LD, JEQ, AND, RET = 0x20, 0x15, 0x54, 0x06
tmpfile = 0o20200000
nr64, nr32, error = {"tmpfile": (257, 295, 95), "setxattr": (190, 228, 1)}[sys.argv[1]]
deny = [op(LD, 0, 0, 32), op(AND, 0, 0, tmpfile), op(JEQ, 0, 1, tmpfile)] if sys.argv[1] == "tmpfile" else []
deny.append(op(RET, 0, 0, 0x00050000 | error))
d = len(deny)
prog = b"".join([
    op(LD, 0, 0, 4),                 # the architecture
    op(JEQ, 0, 2, 0xC000003E),       # x86-64
    op(LD, 0, 0, 0),                 # the call
    op(JEQ, 3, 3 + d, nr64),
    op(JEQ, 0, 2 + d, 0x40000003),   # i386
    op(LD, 0, 0, 0),
    op(JEQ, 0, d, nr32)] + deny + [op(RET, 0, 0, 0x7FFF0000)])
class Prog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(Prog(len(prog) // 8, prog)), 0, 0) != 0:
    sys.exit("no seccomp filter: " + os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[2], sys.argv[2:])')
no_unnamed=("${refusing[@]}" tmpfile)
unnamed_here() {  # whether this folder's file system makes unnamed files
    python3 -c 'import os; os.close(os.open(".", os.O_TMPFILE | os.O_WRONLY, 0o600))' 2>/dev/null
}
# The tool's output is open: a scratch file here, or an unnamed file of this
# folder among its descriptors.
output_open() {  # pid
    [ -n "$(scratch_left)" ] && return
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> $PWD/#[0-9]* (deleted)"
}
# env --default-signal undoes the shell's ignoring of SIGINT in background
# jobs; a signal ignored from the start stays ignored (nohup).
# signal, wanted exit code, env option, how many signals at once (default 1),
# and a command to run the tool under (no_unnamed), if any
interrupt() {
    local sig=$1 want=$2 env_option=$3 count=${4:-1}
    shift 3
    shift $(($# > 0))
    local wrap=("$@")
    local name="$sig during a run${env_option:+ ($env_option)}${wrap:+ (no unnamed files)}${interrupt_target:+ ($interrupt_target)}"
    [ "$count" -gt 1 ] && name="a burst of $name"
    rm -f in.fifo target.bin made && mkfifo in.fifo && eval "${interrupt_target:-printf keep >target.bin}" || return
    (exec "${wrap[@]}" env "$env_option" "${runner[@]}" "$tool" encrypt --key-hex 00 --in in.fifo --out target.bin) 2>err.txt &
    local pid=$!
    exec 3<>in.fifo  # opened both ways, so it cannot block if the tool never opens it
    printf 'abc' >&3
    local i
    for i in $(seq 300); do output_open "$pid" && eval "${interrupt_ready:-true}" && break; sleep 0.1; done
    if ! output_open "$pid" || ! eval "${interrupt_ready:-true}"; then
        fail "$name" "the output was never opened"
        exec 3>&-
        ended_within_30s "$pid" || fail "$name" "the tool did not end; killed"
        wait "$pid"
        return
    fi
    # 64-bit Wine runs the program in a process of its own, apart from the
    # loader started here; the signal goes to the program itself, the one
    # working in this folder.
    local target=$pid p
    if [ "$wine" = 1 ]; then
        for p in $(pgrep -x "$(basename "$tool")"); do
            [ "$(readlink "/proc/$p/cwd")" = "$PWD" ] && target=$p
        done
    fi
    if [ "$count" = 1 ]; then
        kill -s "$sig" "$target"
    else
        # As fast as signals can be sent, until the tool has gone (at most
        # COUNT of them): a shell's kill is too slow to hit the moment the
        # first one is being delivered.
        python3 -c '
import os, sys
try:
    for _ in range(int(sys.argv[3])): os.kill(int(sys.argv[1]), int(sys.argv[2]))
except ProcessLookupError:
    pass' "$target" "$(kill -l "$sig")" "$count"
    fi
    # Input stays open until the tool has ended, so that it cannot finish the
    # run instead when the handler is slow to get its turn.
    if [ "$want" != 0 ]; then
        for i in $(seq 300); do kill -0 "$target" 2>/dev/null || break; sleep 0.1; done
    else
        sleep 0.5
    fi
    exec 3>&-
    if ! ended_within_30s "$pid" "$target"; then
        fail "$name" "still running after the signal and the end of its input; killed"
        wait "$pid" 2>/dev/null
        return
    fi
    wait "$pid" 2>/dev/null
    local rc=$?
    if [ "$rc" != "$want" ]; then fail "$name" "exit code $rc, wanted $want; stderr: $(cat err.txt)"; return; fi
    if [ -n "$(ls -A | grep -v -x -e in.fifo -e target.bin -e err.txt)" ]; then
        fail "$name" "left behind: $(ls -A | grep -v -x -e in.fifo -e target.bin -e err.txt | tr '\n' ' ')"; return
    fi
    if [ "$want" = 0 ]; then
        same "$name: the run completes" "$(printf abc | z encrypt --key-hex 00 | hex)" "$(hex target.bin)"
    elif [ -L target.bin ]; then
        if [ -e target.bin ]; then fail "$name: the link still leads nowhere" "$(ls -lL target.bin)"; else pass; fi
    else
        same "$name: the target stays" keep "$(cat target.bin)"
    fi
}
mkdir signals && cd signals || exit 1
if [ "$wine" = 1 ]; then
    # Wine turns SIGINT into Ctrl-C; the exit code is the low byte of
    # STATUS_CONTROL_C_EXIT. Windows has no SIGTERM or SIGHUP to catch.
    interrupt INT 58 --default-signal=INT 2>/dev/null
else
    named=()
    if "${no_unnamed[@]}" true 2>/dev/null; then named=("${no_unnamed[@]}"); else
        skip "signals with a named scratch file" "no seccomp filter can be set here"
    fi
    for how in unnamed named; do
        wrap=()
        if [ "$how" = named ]; then [ ${#named[@]} = 0 ] && continue; wrap=("${named[@]}"); fi
        interrupt INT 130 --default-signal=INT,TERM,HUP 1 "${wrap[@]}" 2>/dev/null
        interrupt TERM 143 --default-signal=INT,TERM,HUP 1 "${wrap[@]}" 2>/dev/null
        interrupt HUP 129 --default-signal=INT,TERM,HUP 1 "${wrap[@]}" 2>/dev/null
        interrupt HUP 0 --ignore-signal=HUP 1 "${wrap[@]}" 2>/dev/null
        # A link to nothing yet: the file made for it goes as well (with
        # unnamed files, as soon as the output is open).
        interrupt_target='ln -s made target.bin' interrupt TERM 143 --default-signal=INT,TERM,HUP 1 "${wrap[@]}" 2>/dev/null
    done
    if [ ${#named[@]} != 0 ]; then
        # A burst of signals, as timeout and a repeated kill send them: a
        # later one must not end the tool before its handler has removed the
        # scratch file. Several runs, as the moment is hit only now and then.
        for i in 1 2 3 4 5; do
            interrupt TERM 143 --default-signal=INT,TERM,HUP 100000 "${named[@]}" 2>/dev/null
            interrupt INT 130 --default-signal=INT,TERM,HUP 100000 "${named[@]}" 2>/dev/null
        done
    fi
    # Nothing can catch SIGKILL: only an output without a name leaves nothing.
    if unnamed_here; then
        interrupt KILL 137 --default-signal=INT,TERM,HUP 2>/dev/null
        interrupt_target='ln -s made target.bin' interrupt_ready='[ ! -e made ]' \
            interrupt KILL 137 --default-signal=INT,TERM,HUP 2>/dev/null
    else
        skip "SIGKILL during a run" "this file system makes no unnamed files"
    fi
fi
cd ..

if [ "$wine" = 1 ]; then
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit
fi

# --- names of open descriptors ------------------------------------------------
#
# /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are written through
# the descriptor itself, at its offset, as a redirect to that name writes:
# never replaced, whatever kind of file is behind it. Each row runs in a
# subshell in a fresh folder holding plain.bin, want.enc (what standard
# output gets for it, as in the output targets above) and log.txt holding
# "old"; zt is the tool run as
#   zelmari encrypt --key-hex 00 --quiet --in plain.bin
# Columns: case | command | exit | afterwards
zt() { z encrypt --key-hex 00 --quiet --in plain.bin "$@"; }
after_old() { printf old | cat - want.enc | cmp -s - "$1" || { echo "$1 is not 'old' and the data: $(head -c 32 "$1" | hex)"; return 1; }; }
# The tool's output read from the far end of a socket pair, its standard output.
through_socket() {
    python3 -c 'import socket, subprocess, sys
ours, theirs = socket.socketpair()
tool = subprocess.Popen(sys.argv[1:], stdout=theirs)
theirs.close()
data = b""
while True:
    chunk = ours.recv(65536)
    if not chunk:
        break
    data += chunk
sys.stdout.buffer.write(data)
sys.exit(tool.wait())' "${runner[@]}" "$tool" encrypt --key-hex 00 --quiet --in plain.bin --out "$1"
}
n=0
while IFS='|' read -r -u 4 kind command want check; do
    kind=$(echo $kind) want=$(echo $want)
    n=$((n + 1))
    mkdir "fd-$n" && cp plain.bin want.enc "fd-$n/" && cd "fd-$n" || exit 1
    printf old >log.txt
    (eval "$command") </dev/null 2>err.txt
    rc=$?
    if [ "$rc" != "$want" ]; then
        fail "descriptor name: $kind" "exit code $rc, wanted $want; stderr: $(cat err.txt)"
    elif ! why=$(eval "$check"); then
        fail "descriptor name: $kind" "$why"
    elif [ -n "$(scratch_left)" ]; then
        fail "descriptor name: $kind" "scratch file left: $(scratch_left)"
    else
        pass
    fi
    cd ..
done 4<<'EOF'
/dev/stdout appended to a log   | zt --out /dev/stdout >>log.txt                                    | 0 | after_old log.txt
between header and footer       | { printf old; zt --out /dev/stdout; r=$?; printf end; exit $r; } >t | 0 | printf end >>want.enc; after_old t
/dev/fd/N appended              | zt --out /dev/fd/3 3>>log.txt                                     | 0 | after_old log.txt
/proc/self/fd/N appended        | zt --out /proc/self/fd/3 3>>log.txt                               | 0 | after_old log.txt
/dev/stderr appended            | zt --out /dev/stderr 2>>log.txt                                   | 0 | after_old log.txt
a link to /dev/stdout           | ln -s /dev/stdout so && zt --out so >>log.txt                     | 0 | after_old log.txt && kind_is -L so
a deleted file                  | exec 3<>gone.txt; rm gone.txt; zt --out /dev/fd/3 && cat /dev/fd/3 >got.bin | 0 | same_file got.bin want.enc && [ -z "$(ls | grep -i deleted)" ]
a socket                        | through_socket /dev/stdout >got.bin                               | 0 | same_file got.bin want.enc
a socket, /proc/self/fd/1       | through_socket /proc/self/fd/1 >got.bin                           | 0 | same_file got.bin want.enc
not open for writing            | zt --out /dev/fd/3 3<log.txt                                      | 1 | same_text log.txt old && grep -q '/dev/fd/3 is not open for writing' err.txt
not open at all                 | zt --out /dev/fd/9                                                | 1 | grep -q 'cannot write to /dev/fd/9: Bad file descriptor' err.txt
the input file itself           | z encrypt --key-hex 00 --in log.txt --out /dev/stdout >>log.txt   | 1 | same_text log.txt old && grep -q '/dev/stdout is the input file' err.txt
the input as standard output    | z encrypt --key-hex 00 --in log.txt >>log.txt                     | 1 | same_text log.txt old && grep -q 'standard output is the input file' err.txt
/dev/stdin, stdin closed        | z encrypt --key-hex 00 --in /dev/stdin --out log.txt <&-          | 1 | same_text log.txt old && grep -q 'reading standard input: Bad file descriptor' err.txt
/dev/fd/0, stdin closed         | z encrypt --key-hex 00 --in /dev/fd/0 --out log.txt <&-           | 1 | same_text log.txt old && grep -q 'reading standard input: Bad file descriptor' err.txt
/proc/self/fd/0, stdin closed   | z encrypt --key-hex 00 --in /proc/self/fd/0 --out log.txt <&-     | 1 | same_text log.txt old && grep -q 'reading standard input: Bad file descriptor' err.txt
--in /dev/fd/1, stdout closed   | z encrypt --key-hex 00 --in /dev/fd/1 --out log.txt >&-           | 1 | same_text log.txt old && grep -q 'cannot open /dev/fd/1: Bad file descriptor' err.txt
--out /dev/stdout, closed       | zt --out /dev/stdout >&-                                          | 1 | grep -q 'cannot write to /dev/stdout: Bad file descriptor' err.txt
--out /dev/stdin, stdin closed  | zt --out /dev/stdin <&-                                           | 1 | grep -q 'cannot write to /dev/stdin: Bad file descriptor' err.txt
--out /proc/self/fd/1, closed   | zt --out /proc/self/fd/1 >&-                                      | 1 | grep -q 'cannot write to /proc/self/fd/1: Bad file descriptor' err.txt
/dev/stdin from a pipe          | z encrypt --key-hex 00 --in /dev/stdin --out t < <(cat plain.bin) | 0 | same_file t want.enc
EOF


# --- targets that cannot be renamed over, owners, modes ------------------------
#
# A target that a rename cannot replace is refused before any input is read
# (their input never ends), so that no piped input is lost; a redirect
# (--out - > FILE) is the way to write such a file in place. A replaced file
# keeps its owner and group where the process may set them.
# Each row runs in a fresh folder (open to other users) holding plain.bin and
# want.enc, as:  [setpriv to uid 65533] zelmari encrypt --key-hex 00 --quiet --out OUT IN
# Columns: case | as (root, other) | made by | OUT | IN | exit | afterwards
as_other=(setpriv --reuid=65533 --regid=65533 --clear-groups --)
owner_is() { [ "$(stat -c '%u:%g %a' "$1")" = "$2" ] || { echo "$1 is $(stat -c '%u:%g %a' "$1"), wanted $2"; return 1; }; }
# The kernel's rules for another user's link or FIFO in a sticky folder,
# which stop a redirect there: on, or why not. Debian has them on; where
# they are off, root turns them on for the rest of the run (the exit trap
# puts them back).
for rule in protected_symlinks protected_fifos; do
    was=$(cat "/proc/sys/fs/$rule" 2>/dev/null) || continue
    if [ "$was" = 0 ] && (echo 1 >"/proc/sys/fs/$rule") 2>/dev/null; then restore_sysctl+=("$rule=$was"); fi
done
protected() {  # protected_symlinks or protected_fifos
    [ "$(cat "/proc/sys/fs/$1" 2>/dev/null)" -ge 1 ] 2>/dev/null && return
    echo "fs.$1 is off here, so the kernel lets a redirect through as well"
    return 1
}
unnamed_or_why() {
    unnamed_here && return
    echo "this file system makes no unnamed files, and such a folder is refused as for an existing file"
    return 1
}
flagged() {  # chattr flag, file: set, or why not
    chattr "$1" "$2" 2>/dev/null && return
    echo "chattr $1 does not work here"
    return 1
}
bind_mount() {  # source target: the file target bind-mounted from source, or why not
    printf new >"$1" && printf old >"$2" && mount --bind "$1" "$2" 2>/dev/null && return
    echo "mount --bind is not permitted here"
    return 1
}
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    skip "targets of other users" "needs root and setpriv, to act as another user"
else
    chmod 711 "$work"
    # The build may lie where that user cannot reach it (under a home folder
    # of mode 700): that user then runs a copy of the tool and its library.
    other_tool=$tool other_runner=("${runner[@]}")
    if ! "${as_other[@]}" "${runner[@]}" "$tool" --version >/dev/null 2>&1; then
        mkdir other-bin && cp "$tool" other-bin/ || exit 1
        library=$(ldd "$tool" 2>/dev/null | awk '/libzelmari/ { print $3 }')
        [ -n "$library" ] && cp "$library" other-bin/
        # And valgrind's suppressions, when it runs the tool.
        for i in "${!other_runner[@]}"; do
            case "${other_runner[$i]}" in --suppressions=*)
                cp "${other_runner[$i]#--suppressions=}" other-bin/valgrind.supp || exit 1
                other_runner[$i]=--suppressions=$work/other-bin/valgrind.supp ;;
            esac
        done
        chmod -R a+rX other-bin
        other_tool="env LD_LIBRARY_PATH=$work/other-bin $work/other-bin/$(basename "$tool")"
    fi
    n=0
    while IFS='|' read -r -u 4 kind as setup out in want check; do
        kind=$(echo $kind) as=$(echo $as) out=$(echo $out) want=$(echo $want)
        n=$((n + 1))
        mkdir "owner-$n" && chmod 755 "owner-$n" && cp plain.bin want.enc "owner-$n/" && cd "owner-$n" || exit 1
        who=() run_tool=$tool run_with=("${runner[@]}")
        [ "$as" = other ] && who=("${as_other[@]}") run_tool=$other_tool run_with=("${other_runner[@]}")
        if ! why=$(eval "$setup"); then
            skip "target: $kind" "$why"
        else
            eval "timeout 60 ${who[*]} ${run_with[*]} $run_tool encrypt --key-hex 00 --quiet --out $out $in" </dev/null >out.txt 2>err.txt
            rc=$?
            if [ "$rc" != "$want" ]; then
                fail "target: $kind" "exit code $rc, wanted $want; stderr: $(cat err.txt)"
            elif [ "$want" != 0 ] && ! head -n1 err.txt | grep -q '^zelmari: '; then
                fail "target: $kind" "no message on failure: $(cat err.txt)"
            elif ! why=$(eval "$check"); then
                fail "target: $kind" "$why"
            elif [ -n "$(ls -A . sticky d 2>/dev/null | grep 'zelmari-')" ]; then
                fail "target: $kind" "scratch file left"
            else
                pass
            fi
        fi
        mountpoint -q t 2>/dev/null && umount t
        chattr -R -a -i . >/dev/null 2>&1
        cd ..
    done 4<<'EOF'
other's file, sticky folder  | other | mkdir -m 1777 sticky && printf old >sticky/t && chown 65534:65534 sticky/t && chmod 666 sticky/t | sticky/t | </dev/zero     | 1 | same_text sticky/t old && grep -q 'belongs to another user' err.txt
own file, sticky folder      | other | mkdir -m 1777 sticky && printf old >sticky/t && chown 65533:65533 sticky/t                     | sticky/t | --in plain.bin | 0 | same_file sticky/t want.enc && owner_is sticky/t '65533:65533 644'
root, other's file, sticky   | root  | mkdir -m 1777 sticky && printf old >sticky/t && chown 65534:65534 sticky/t && chmod 600 sticky/t | sticky/t | --in plain.bin | 0 | same_file sticky/t want.enc && owner_is sticky/t '65534:65534 600'
writable file, closed folder | other | printf old >t && chmod 666 t                                                                     | t        | </dev/zero     | 1 | same_text t old && grep -q 'cannot create a file beside t' err.txt
bind-mounted file            | root  | bind_mount src t                                                                                 | t        | </dev/zero     | 1 | same_text t new && grep -q 't is mounted on its own' err.txt
owner and group kept         | root  | printf old >t && chown 65534:65534 t && chmod 600 t                                              | t        | --in plain.bin | 0 | same_file t want.enc && owner_is t '65534:65534 600'
group kept, other mode       | root  | printf old >t && chown 0:65534 t && chmod 640 t                                                  | t        | --in plain.bin | 0 | same_file t want.enc && owner_is t '0:65534 640'
other's link, sticky folder  | root  | protected protected_symlinks && mkdir -m 1777 sticky && printf old >mine && ln -s "$PWD/mine" sticky/x && chown -h 65534:65534 sticky/x | sticky/x | </dev/zero | 1 | same_text mine old && kind_is -L sticky/x && grep -q 'sticky/x: Permission denied' err.txt
other's FIFO, sticky folder  | root  | protected protected_fifos && mkdir -m 1777 sticky && mkfifo sticky/f && chown 65534:65534 sticky/f | sticky/f | --in plain.bin  | 1 | kind_is -p sticky/f && grep -q 'sticky/f: Permission denied' err.txt
append-only file             | root  | printf old >t && flagged +a t                                                                    | t        | </dev/zero     | 1 | same_text t old && grep -q 't is append-only' err.txt
immutable file               | root  | printf old >t && flagged +i t                                                                    | t        | </dev/zero     | 1 | same_text t old && grep -q 't is immutable' err.txt
append-only folder           | root  | mkdir d && printf old >d/t && flagged +a d                                                       | d/t      | </dev/zero     | 1 | same_text d/t old && grep -q 'the folder of d/t is append-only' err.txt && [ "$(ls -A d)" = t ]
immutable folder             | root  | mkdir d && printf old >d/t && flagged +i d                                                       | d/t      | </dev/zero     | 1 | same_text d/t old && grep -q 'the folder of d/t is immutable' err.txt
new name, append-only folder | root  | unnamed_or_why && mkdir d && flagged +a d                                                        | d/t      | --in plain.bin | 0 | same_file d/t want.enc && [ "$(ls -A d)" = t ]
link to nothing, append-only | root  | mkdir d && ln -s d/t link && flagged +a d                                                         | link     | </dev/zero     | 1 | grep -q 'the folder of link is append-only, so the empty file just made there for the link can be neither replaced nor removed' err.txt && [ "$(ls -A d)" = t ]
EOF
fi

# The scratch file is created no wider than the file it replaces: only its
# owner's bits until owner and mode are set (the system call's mode is what
# counts; a later chmod leaves a window). A new file gets its mode at once.
# The same for an unnamed scratch file and for a named one.
if [ "$checked" = 0 ] && command -v strace >/dev/null; then
    for how in unnamed named; do
        wrap=()
        if [ "$how" = named ]; then [ ${#named[@]} = 0 ] && continue; wrap=("${named[@]}"); fi
        for row in "640 0600" "600 0600" "666 0600" "new 0666"; do
            set -- $row
            rm -f m.bin
            [ "$1" != new ] && printf old >m.bin && chmod "$1" m.bin
            strace -f -o mode.txt -e trace=open,openat,creat ${wrap[@]+"${wrap[@]}"} "$tool" encrypt --key-hex 00 --quiet --in plain.bin --out m.bin
            got=$(grep -E 'O_TMPFILE|zelmari-.*O_CREAT' mode.txt | grep -E '= [0-9]+$' | grep -oE ', 0[0-7]*\)' | grep -oE '0[0-7]*')
            same "$how scratch file created with mode $2 for a target of mode $1" "$2" "$got"
        done
    done
else
    skip "scratch file's creation mode" "needs strace and an uninstrumented tool"
fi

# An ACL or attribute that cannot be set on the new file refuses the run
# before any input is read (that input never ends): the file stays as it
# was and nothing is left beside it.
# Columns: case | made by | the attribute named
mkdir attr-fail && cd attr-fail || exit 1
while IFS='|' read -r -u 4 name setup attribute; do
    name=$(echo $name) attribute=$(echo $attribute)
    rm -f t err.txt
    if ! why=$(eval "$setup"); then skip "$name that cannot be kept" "$why"; continue; fi
    if ! "${refusing[@]}" setxattr true 2>/dev/null; then skip "$name that cannot be kept" "no seccomp filter can be set here"; continue; fi
    timeout 60 "${refusing[@]}" setxattr "${runner[@]}" "$tool" encrypt --key-hex 00 --quiet --out t </dev/zero 2>err.txt
    rc=$?
    if [ "$rc" = 1 ] && grep -Eq "^zelmari: cannot keep the attribute $attribute of t: Operation not permitted; it was left as it is" err.txt &&
        [ "$(cat t)" = old ] && [ "$(ls -A | tr '\n' ' ')" = "err.txt t " ]; then pass; else
        fail "$name that cannot be kept" "exit code $rc; $(cat err.txt); left: $(ls -A | tr '\n' ' ')"
    fi
done 4<<'EOF'
an attribute | xattr_file t | user\.(origin|binary)
an ACL       | acl_file t   | system\.posix_acl_access
EOF
cd ..

# --- long names ----------------------------------------------------------------

# Names of up to 255 bytes work as a redirect's do; the scratch name is cut
# to fit beside them (at a character boundary).
long=$(printf 'n%.0s' $(seq 255))
wide=$(printf '語%.0s' $(seq 85))  # 255 bytes
for kind in ASCII UTF-8; do
    name=$long
    [ "$kind" = UTF-8 ] && name=$wide
    z encrypt --key-hex 00 --quiet --in plain.bin --out "$name" 2>err.txt
    same "--out, a 255-byte $kind name: exit code" 0 "$?"
    if cmp -s "$name" want.enc; then pass; else fail "--out, a 255-byte $kind name" "$(cat err.txt)"; fi
    same "--out, a 255-byte $kind name: no scratch file left" "" "$(scratch_left)"
    rm -f "$name"
done

# --- file-size limit and every signal that ends the process ---------------------

if [ "$checked" = 0 ]; then
    printf keep >limited.bin
    (ulimit -f 10 && z encrypt --key-hex 00 --quiet --in plain.bin --out limited.bin) 2>err.txt
    same "past a file-size limit: exit code" 1 "$?"
    if grep -q '^zelmari: writing limited.bin: File too large' err.txt; then pass; else fail "past a file-size limit: message" "$(cat err.txt)"; fi
    same "past a file-size limit: the target stays" keep "$(cat limited.bin)"
    same "past a file-size limit: no scratch file left" "" "$(scratch_left)"
    (ulimit -f 10 && z encrypt --key-hex 00 --quiet --in plain.bin >limited.out) 2>err.txt
    same "standard output past a file-size limit: exit code" 1 "$?"
    if grep -q '^zelmari: writing standard output: File too large' err.txt; then pass; else fail "standard output past a file-size limit: message" "$(cat err.txt)"; fi
fi
mkdir signals-all && cd signals-all || exit 1
for sig in QUIT ALRM USR1 USR2 PIPE XCPU VTALRM PROF RTMIN RTMAX-1; do
    # The handler is what a named scratch file needs; unnamed, nothing is left anyway.
    interrupt "$sig" $((128 + $(kill -l "$sig"))) --default-signal 1 ${named[@]+"${named[@]}"} 2>/dev/null
done
cd ..

# --- streaming -------------------------------------------------------------------

# 200 KiB of one block: several library calls, each block the known answer.
yes abcdefgh | tr -d '\n' | head -c 204800 >blocks.bin
z encrypt --key-hex '' --in blocks.bin --quiet | hex >blocks.hex
same "chunks are transparent" "$(yes 7c748c2b3cf46d48 | head -n 25600 | tr -d '\n')" "$(cat blocks.hex)"

# 48 MiB through a 24 MiB data limit: memory does not grow with the input.
if [ "$checked" = 0 ]; then
    (ulimit -d 24576 && head -c 50331648 /dev/zero | z encrypt --key-hex 00 | wc -c | tr -d ' ') >flat.txt 2>flat.err
    if [ "$(cat flat.txt)" = 50331648 ]; then pass; else fail "memory stays flat" "$(cat flat.txt flat.err)"; fi
fi

# --- the data is on disk before the rename, and the rename after it -------------------

if [ "$checked" = 0 ] && command -v strace >/dev/null; then
    # An unnamed scratch file is linked in first: straight to a new name,
    # beside an existing file to be renamed over it.
    if unnamed_here; then want_new="fsync link fsync " want_old="fsync link rename fsync "; else
        want_new="fsync rename fsync " want_old="fsync rename fsync "
    fi
    for target in new old; do
        rm -f synced.bin
        [ "$target" = old ] && printf old >synced.bin
        strace -o trace.txt -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat "$tool" encrypt --key-hex 00 \
            --in plain.bin --out synced.bin
        calls=$(grep -oE '^(fsync|fdatasync|rename[a-z0-9]*|link[a-z]*)' trace.txt | sed 's/fdatasync/fsync/; s/rename.*/rename/; s/link.*/link/' | tr '\n' ' ')
        wanted=$want_new
        [ "$target" = old ] && wanted=$want_old
        same "fsync before the file is put in place ($target target), and the folder's after it" "$wanted" "$calls"
        if cmp -s synced.bin want.enc; then pass; else fail "the data is in place ($target target)"; fi
    done
else
    skip "fsync order" "needs strace and an uninstrumented tool"
fi

# --- progress on a terminal ------------------------------------------------------------

if command -v script >/dev/null; then
    # Triple mode on 4 MiB runs long enough for a rate and a time left.
    head -c 4194304 /dev/zero >big.bin
    [ "$checked" = 1 ] && head -c 1100000 /dev/zero >big.bin
    script -qec "${runner[*]} $tool encrypt --key-hex 000102030405060708 --in big.bin --out big.enc" /dev/null >tty.txt
    if grep -q '100%' tty.txt; then pass; else fail "progress bar on a terminal" "$(tr '\r' '\n' <tty.txt | tail -n 2)"; fi
    if [ "$checked" = 0 ]; then
        # The rate shows from half a second on. The engine is too fast for
        # any small input to take that long, so the output goes into a pipe
        # whose reader starts a second late: the run stalls once the pipe is
        # full and goes on past the half second with most of the input left.
        head -c 8388608 /dev/zero >long.bin
        script -qec "${runner[*]} $tool encrypt --key-hex 000102030405060708 --in long.bin --out - | { sleep 1; cat >/dev/null; }" /dev/null >tty.txt
        if grep -Eq 'MiB/s +[0-9]+:[0-9]{2}:[0-9]{2} left' tty.txt; then pass; else fail "progress shows rate and time left" "$(tr '\r' '\n' <tty.txt | tail -n 2)"; fi
        rm -f long.bin long.enc
    fi
    z encrypt --key-hex 000102030405060708 --in big.bin >big.plain
    if cmp -s big.enc big.plain; then pass; else fail "progress does not touch the data"; fi

    # The line fits the terminal: no redraw (the text between carriage
    # returns) reaches its last column, where it would start a screen line
    # of its own, however narrow the terminal and with four-digit MiB
    # counts, rate and time left included. A terminal of no known width
    # (0 columns) counts as 80. The large input is a sparse file into a
    # pipe whose reader starts late, so that the rate shows.
    widest() { tr '\r' '\n' <"$1" | awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }'; }
    wide=big.bin
    if [ "$checked" = 0 ] && truncate -s 1100000000 wide.bin 2>/dev/null; then wide=wide.bin; fi
    for row in "40 40 big.bin" "80 80 $wide" "0 80 $wide"; do
        set -- $row
        script -qec "stty cols $1 rows 24; ${runner[*]} $tool encrypt --key-hex 00 --in $3 --out - | { sleep 1; cat >/dev/null; }" /dev/null >tty.txt
        if grep -q '100%' tty.txt && [ "$(widest tty.txt)" -lt "$2" ]; then pass; else
            fail "progress on $1 columns fits in $(($2 - 1))" "$(widest tty.txt) wide: $(tr '\r' '\n' <tty.txt | awk 'length($0) >= '"$2" | head -n 2)"
        fi
    done
    rm -f wide.bin
    script -qec "${runner[*]} $tool encrypt --quiet --key-hex 00 --in big.bin --out big.enc" /dev/null >tty.txt
    if grep -q '%' tty.txt; then fail "--quiet still shows progress"; else pass; fi

    # From exactly 1 MiB of known input on.
    for size in 1048576 1048575; do
        head -c "$size" /dev/zero >mib.bin
        script -qec "${runner[*]} $tool encrypt --key-hex 00 --in mib.bin --out mib.enc" /dev/null >tty.txt
        shown=no
        grep -q '100%' tty.txt && shown=yes
        want=yes
        [ "$size" = 1048575 ] && want=no
        same "progress for $size bytes" "$want" "$shown"
    done
    # Not into the data: when standard output is the terminal that standard
    # error is, the hex output goes there alone; redirected, the bar shows.
    head -c 1048576 /dev/zero | tr '\0' 0 >mib.txt
    z encrypt --key-hex 00 --hex --in mib.txt >mib.hex
    script -qec "${runner[*]} $tool encrypt --key-hex 00 --hex --in mib.txt" /dev/null >tty.txt
    if grep -q 'zelmari: \[' tty.txt; then fail "no progress into the terminal that holds the output" "$(head -c 120 tty.txt)"; else pass; fi
    same "the terminal holds the hex output alone" "$(hex mib.hex)" "$(tr -d '\r' <tty.txt | hex)"
    # /dev/tty is that terminal too, under another device number.
    script -qec "${runner[*]} $tool encrypt --key-hex 00 --hex --in mib.txt --out /dev/tty" /dev/null >tty.txt
    if grep -q 'zelmari: \[' tty.txt; then fail "no progress into /dev/tty when it holds the output" "$(head -c 120 tty.txt)"; else pass; fi
    same "/dev/tty holds the hex output alone" "$(hex mib.hex)" "$(tr -d '\r' <tty.txt | hex)"
    script -qec "${runner[*]} $tool encrypt --key-hex 00 --hex --in mib.txt >mib.tty.hex" /dev/null >tty.txt
    if grep -q '100%' tty.txt; then pass; else fail "progress with standard output redirected" "$(tr '\r' '\n' <tty.txt | tail -n 2)"; fi
    if cmp -s mib.hex mib.tty.hex; then pass; else fail "progress does not touch redirected output"; fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
