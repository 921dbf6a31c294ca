#!/usr/bin/env bash
# Runs as root of a scratch root (scratch_root.sh), in a folder that holds the
# Debian packages (debs/), the host project (install/) and the README's
# commands for them (readme.sh): installs the three packages with those
# commands and uses them as a downstream developer would, with no flags of
# its own: the library on the loader's path, a host built with pkg-config and
# one with CMake, the dependency dpkg-shlibdeps finds for that host, the tool
# and its manual page. Prints one PASS: or FAIL: line per check.
set -uo pipefail
check() {  # what command...
    local what=$1 log
    shift
    if log=$("$@" 2>&1); then echo "PASS: $what"; else printf 'FAIL: %s\n%s\n' "$what" "$log"; fi
}
same() {  # what wanted got
    if [ "$2" = "$3" ]; then echo "PASS: $1"; else printf 'FAIL: %s\n  wanted: %s\n  got:    %s\n' "$1" "$2" "$3"; fi
}
has() {  # what wanted_part got
    case "$3" in *"$2"*) echo "PASS: $1" ;; *) printf 'FAIL: %s\n  wanted in it: %s\n  got:    %s\n' "$1" "$2" "$3" ;; esac
}

# The README's commands (readme.sh) beside the packages and a host.c: they
# install the three packages and build and run a host. There is no sudo in
# a root of a fresh machine, nor need of one.
mkdir readme
cp debs/*.deb install/host.c readme/
check "README: the Linux packages' commands" sh -c 'cd readme && sed "s/^sudo //" ../readme.sh | sh -ex'
same "the three packages installed" "ii libzelmari-dev
ii libzelmari1
ii zelmari-tools" "$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' libzelmari1 libzelmari-dev zelmari-tools | sed 's/  */ /' | sort)"
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The ldconfig trigger ran: the loader's cache names the library.
has "ldconfig cache" "lib/$triplet/libzelmari.so.1" "$(ldconfig -p | grep libzelmari)"
same "installed .pc: absolute prefix" /usr "$(pkg-config --variable=prefix zelmari)"

check "host built with pkg-config" sh -c 'cc install/host.c -o pc-host $(pkg-config --cflags --libs zelmari)'
check "host through pkg-config runs" ./pc-host
check "host configured with find_package" cmake -S install -B cmake-host
check "host built with find_package" cmake --build cmake-host
check "host through find_package runs" cmake-host/host

# dpkg-shlibdeps, as the host's own package build would run it.
mkdir -p shlibdeps/debian
printf 'Source: host\n\nPackage: host\nArchitecture: any\n' >shlibdeps/debian/control
cp pc-host shlibdeps/host
has "dpkg-shlibdeps names the library's package" "libzelmari1 (>= 1.0.0)" \
    "$(cd shlibdeps && dpkg-shlibdeps -O host 2>&1)"

same "tool digest" 942f7a272bd6ce74 "$(zelmari digest ab c d 2>&1)"
manual=$(MANWIDTH=80 man -P cat zelmari 2>&1)
for section in SYNOPSIS COMMANDS OPTIONS OUTPUT "EXIT STATUS"; do
    has "man zelmari: $section" "$section" "$manual"
done
