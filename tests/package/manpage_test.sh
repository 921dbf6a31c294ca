#!/usr/bin/env bash
# The manual page zelmari(1) against the tool it describes: every command of
# `zelmari --help` and every option of each `zelmari COMMAND --help` is in
# it, as are the exit codes the help names, no font macro is given a bare ""
# (which roff drops), and man renders it without a warning.
#   manpage_test.sh TOOL MANPAGE
set -uo pipefail
tool=$1
page=$2
passed=0
failed=0
same() {  # what wanted got
    if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); printf 'FAIL: %s\n  wanted: %s\n  got:    %s\n' "$1" "$2" "$3"; fi
}
# The page as text, roff's escaped hyphens as plain ones.
text=$(sed 's/\\-/-/g' "$page")
mentions() {  # word: yes when the page has it as a word of its own
    if grep -qE -- "(^|[^a-zA-Z0-9-])$1([^a-zA-Z0-9-]|\$)" <<<"$text"; then echo yes; else echo no; fi
}

commands=$("$tool" --help | awk '/^Subcommands:/ { s = 1; next } s && /^  [a-z]/ { print $1 } s && /^$/ { exit }')
same "the tool's help names commands" yes "$([ -n "$commands" ] && echo yes || echo no)"
for option in $("$tool" --help | grep -oE -- '(^| |,)--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    same "zelmari $option in the page" yes "$(mentions "$option")"
done
for command in $commands; do
    same "command $command in the page" yes "$(grep -qE "^\.(B|BI|BR|TP) +\"?$command" <<<"$text" && echo yes || echo no)"
    for option in $("$tool" "$command" --help | grep -oE -- '(^| |,)--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
        same "zelmari $command $option in the page" yes "$(mentions "$option")"
    done
done
# The exit codes, each a paragraph of EXIT STATUS.
codes=$("$tool" --help | sed -n 's/^Exit codes: //p' | grep -oE '[0-9]+ ' | tr -d ' ' | tr '\n' ' ')
same "the tool's help names exit codes" yes "$([ -n "$codes" ] && echo yes || echo no)"
status=$(awk '/^\.SH "EXIT STATUS"/ { s = 1; next } /^\.SH / { s = 0 } s' "$page")
for code in $codes; do
    same "exit code $code in EXIT STATUS" yes "$(grep -qx "\.B $code" <<<"$status" && echo yes || echo no)"
done
# A bare "" as a font macro's argument is an empty argument, which roff
# drops: the page would say --key-hex where it means --key-hex "".
same "no font macro takes a bare \"\"" "" "$(grep -nE '^\.(B|I|BI|BR|IB|IR|RB|RI) (.* )?""( |$)' "$page")"
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    same "man renders the page without a warning" "" "$warnings"
else
    echo "SKIP: man (Debian: man-db)"
fi
echo "manual page: $passed passed, $failed failed"
[ "$failed" = 0 ]
