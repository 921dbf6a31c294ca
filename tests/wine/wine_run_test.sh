#!/usr/bin/env bash
# The Wine runner's retry of a start that Wine's launcher failed, with a
# stand-in for wine on PATH that fails the first FAILS starts the way the
# launcher does (its message on standard output, exit 1), then runs the
# program as a shell command.
#   wine_run_test.sh WINE_RUN
set -u
# The runner tells the launcher's message from the program's output with
# python3; without it, it runs Wine as it is.
command -v python3 >/dev/null || { echo "SKIP: needs python3"; exit 77; }
wine_run=$1
case "$wine_run" in /*) ;; *) wine_run=$PWD/$wine_run ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); printf 'FAIL: %s\n' "$1"; }
same() {
    if [ "$2" = "$3" ]; then pass; else fail "$1"; printf '  wanted: %s\n  got:    %s\n' "$2" "$3"; fi
}

mkdir bin scratch
cat >bin/wine <<'WINE'
#!/bin/sh
n=$(cat "$STARTS" 2>/dev/null || echo 0)
echo $((n + 1)) >"$STARTS"
if [ "$n" -lt "$FAILS" ]; then
    printf 'Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: File not found.\r\n'
    if [ -n "${WAIT_TERM:-}" ]; then
        # A launcher that fails only once it has been asked to stop.
        sleep 60 &
        trap 'kill $!; exit 1' TERM
        echo $$ >pid.fifo
        wait
    fi
    exit 1
fi
exec sh -c "$@"
WINE
chmod +x bin/wine
export PATH="$work/bin:$PATH" ZELMARI_WINEPREFIX="$work/prefix/wine" ZELMARI_WINE_RUN_LOG="$work/retries.log"
export STARTS="$work/starts" TMPDIR="$work/scratch"

# name, failed starts, wanted exit code, wanted output, wanted starts,
# wanted retries logged, command, output: "file", "null" (its output is
# not looked at), "pipe", or "pipe2" (standard error into the same pipe)
run() {
    local name=$1 fails=$2 want_rc=$3 want_out=$4 want_starts=$5 want_logged=$6 program=$7 out=$8 rc got
    rm -f starts retries.log out.txt
    case "$out" in
    file) printf 'before|' >out.txt; printf 'input' | FAILS=$fails "$wine_run" "$program" >>out.txt; rc=$?
          got=$(tr -d '\r' <out.txt) ;;
    null) printf 'input' | FAILS=$fails "$wine_run" "$program" >/dev/null; rc=$? ;;
    pipe) got=$(printf 'input' | FAILS=$fails "$wine_run" "$program" | tr -d '\r'; exit "${PIPESTATUS[1]}"); rc=$? ;;
    pipe2) got=$(printf 'input' | FAILS=$fails "$wine_run" "$program" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[1]}"); rc=$? ;;
    esac
    same "$name: exit code" "$want_rc" "$rc"
    [ "$out" = null ] || same "$name: output" "$want_out" "$got"
    same "$name: starts" "$want_starts" "$(cat starts)"
    same "$name: retries logged" "$want_logged" "$(grep -c 'wine-run: Wine could not start' retries.log 2>/dev/null || echo 0)"
    same "$name: scratch left" "" "$(ls -A scratch)"
}

# The launcher's message is taken back out of a file; the program reads all
# of its input on the start that runs it.
run "file, two failed starts"   2 0 "before|got input" 3 2 'printf "got %s" "$(cat)"' file
run "file, three failed starts" 3 1 "before|Application could not be started, or no application associated with the specified file.
ShellExecuteEx failed: File not found." 3 2 'printf "got %s" "$(cat)"' file
run "file, program exits 1"     0 1 "before|own failure" 1 0 'printf "own failure"; exit 1' file
run "file, program exits 7"     0 7 "before|" 1 0 'exit 7' file
run "file, 400 bytes from the program" 0 1 "before|$(printf 'Application could not be started%0368d' 0)" 1 0 \
    'printf "Application could not be started%0368d" 0; exit 1' file
# Output thrown away is watched the same way.
run "null, two failed starts"   2 0 "" 3 2 'cat >/dev/null' null
run "null, program exits 1"     0 1 "" 1 0 'printf "own failure"; exit 1' null
run "null, program exits 5"     1 5 "" 2 1 'exit 5' null
# Output into a pipe is held back only while it can be the launcher's
# message.
run "pipe, two failed starts"   2 0 "got input" 3 2 'printf "got %s" "$(cat)"' pipe
run "pipe, three failed starts" 3 1 "Application could not be started, or no application associated with the specified file.
ShellExecuteEx failed: File not found." 3 2 'cat' pipe
run "pipe, program exits 1"     0 1 "Application" 1 0 'printf Application; exit 1' pipe
run "pipe, 400 bytes from the program" 0 1 "$(printf 'Application could not be started%0368d' 0)" 1 0 \
    'printf "Application could not be started%0368d" 0; exit 1' pipe
run "pipe, program exits 4"     1 4 "input" 2 1 'cat; exit 4' pipe
# Standard error that shares the pipe keeps its place, before and after a
# failed start.
run "pipe2, errors in order"    1 0 "ABCD" 2 1 'printf A; printf B >&2; printf C; printf D >&2' pipe2

# Output reaches the reader while the program runs, a beginning like the
# message's included, once it differs; a reader that waited for the end
# would time out here.
# (Bash forgets a coprocess's descriptors and pid once it has ended, so
# they are kept here first.)
for first in ready Apple; do
    rm -f starts
    coproc FAILS=1 "$wine_run" "read line; echo $first; read line; echo \"got \$line\""
    pid=$COPROC_PID
    exec {to}>&"${COPROC[1]}" {from}<&"${COPROC[0]}"
    echo one >&"$to"
    line=
    read -r -t 20 line <&"$from"
    same "pipe, '$first' passed on before the end" "$first" "$line"
    echo two >&"$to"
    read -r -t 20 line <&"$from"
    same "pipe, '$first' then the rest" "got two" "$line"
    exec {to}>&- {from}<&-
    wait "$pid"
    same "pipe, '$first': exit code" 0 $?
done

# A reader that goes away ends the program as it would without the relay:
# its next write meets the closed pipe.
rm -f starts
FAILS=0 timeout 60 "$wine_run" 'while :; do echo line; done' | head -n 2 >head.txt
same "pipe closed by its reader: the program ends by SIGPIPE" "141 0" "${PIPESTATUS[*]}"
same "pipe closed by its reader: what was read" "line line" "$(tr '\n' ' ' <head.txt | sed 's/ $//')"
# What the caller ignores stays ignored, after a failed start too.
got=$(trap '' PIPE; FAILS=1 timeout 60 "$wine_run" 'while echo line 2>/dev/null; do :; done; exit 3' | head -n 1
      echo "${PIPESTATUS[0]}")
same "ignored SIGPIPE: the program sees a failed write" "line 3" "$(echo $got)"
got=$(trap '' HUP; FAILS=1 "$wine_run" 'kill -HUP $$; echo survived' | cat)
same "ignored SIGHUP: the program outlives it" "survived" "$got"

# A signal to the runner reaches the program, which it ends; a start that
# fails after a signal is not made again. Each program tells its pid
# through a fifo once it runs.
mkfifo pid.fifo
# Starts the runner in the background, its output into a file or a pipe,
# and waits until the program (or the stand-in) has told its pid.
start_runner() {  # output, program
    rm -f starts
    case "$1" in
    file) "$wine_run" "$2" >sig.out & ;;
    pipe) "$wine_run" "$2" > >(cat >sig.out) & ;;
    esac
    runner=$!
    read -r program <pid.fifo
}
for sig in TERM HUP; do
    for out in file pipe; do
        FAILS=0 start_runner "$out" 'echo $$ >pid.fifo; exec sleep 60'
        kill -"$sig" "$runner"
        wait "$runner"
        rc=$?
        same "$sig, $out: exit code" "$((128 + $(kill -l "$sig")))" "$rc"
        same "$sig, $out: the program has ended" no "$(kill -0 "$program" 2>/dev/null && echo yes || echo no)"
    done
done
WAIT_TERM=1
export WAIT_TERM
for out in file pipe; do
    FAILS=1 start_runner "$out" 'echo ran'
    kill -TERM "$runner"
    wait "$runner"
    rc=$?
    # Into a file, the shell may give the signal's own code instead.
    case "$out,$rc" in file,1 | file,143 | pipe,1) pass ;; *) fail "a start that fails after TERM, $out: exit code $rc" ;; esac
    same "a start that fails after TERM, $out: starts" 1 "$(cat starts)"
done
unset WAIT_TERM

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
