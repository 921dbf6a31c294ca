#!/usr/bin/env bash
# Two clean builds in different folders must give the same bytes. Copies the
# sources to a scratch folder of another name and runs scripts/package there;
# then compares, with what scripts/package made in this tree, the archives
# themselves (build/packages/: the ZIPs, the .tar.gz files, the .debs), and,
# to name the file that differs when an archive does, every file that the
# package builds install, as shipped, and their debug files (the component
# "debug"). The second build gets the build date (SOURCE_DATE_EPOCH) that the
# first one was configured with, since the copy has no git history.
#   repro_test.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${ZELMARI_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/elsewhere/zelmari-second-build
passed=0
failed=0

presets=(package-linux package-win32 package-win64)
for preset in "${presets[@]}"; do
  if [ ! -d "$root/build/$preset" ]; then
    echo "repro_test: no build/$preset; run scripts/package first" >&2
    exit 1
  fi
done
if [ ! -f "$root/build/packages/SHA256SUMS" ]; then
  echo "repro_test: no build/packages/SHA256SUMS; run scripts/package first" >&2
  exit 1
fi

mkdir -p "$copy"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | tar -cf - --null -T - 2>/dev/null) | tar -xf - -C "$copy"
else
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$copy"
fi

sums() {  # install tree: "sum  file" for every file in it
  (cd "$1" && find . -type f | LC_ALL=C sort | xargs sha256sum)
}

epoch=$(sed -n 's/^ZELMARI_SOURCE_DATE_EPOCH:INTERNAL=//p' "$root/build/package-linux/CMakeCache.txt")
echo "-- scripts/package in $copy"
if ! (cd "$copy" && SOURCE_DATE_EPOCH="$epoch" ZELMARI_JOBS="$jobs" scripts/package >"$work/package.log" 2>&1); then
  tail -40 "$work/package.log"
  echo "FAIL: the second scripts/package"
  echo "reproducible: $passed passed, 1 failed"
  exit 1
fi

echo "-- the archives"
# The same archives, by name, with the same bytes.
first=$(cd "$root/build/packages" && find . -maxdepth 1 -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
second=$(cd "$copy/build/packages" && find . -maxdepth 1 -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
if [ "$first" != "$second" ]; then
  failed=$((failed + 1))
  printf 'FAIL: the two builds made different archives\n  first:  %s\n  second: %s\n' "$(echo $first)" "$(echo $second)"
fi
if [ -z "$first" ]; then
  failed=$((failed + 1))
  echo "FAIL: scripts/package made no archives"
fi
for name in $first; do
  a=$(sha256sum <"$root/build/packages/$name" | cut -d' ' -f1)
  b=$(sha256sum <"$copy/build/packages/$name" 2>/dev/null | cut -d' ' -f1)
  if [ "$a" = "$b" ]; then
    passed=$((passed + 1))
    echo "same: $name $a"
  else
    failed=$((failed + 1))
    printf 'FAIL: %s differs between the two builds\n  first:  %s\n  second: %s\n' "$name" "$a" "${b:-(missing)}"
    case "$name" in
    *.deb | *.ddeb)  # the files in it that differ
      mkdir -p "$work/deb-first/$name" "$work/deb-second/$name"
      dpkg-deb -R "$root/build/packages/$name" "$work/deb-first/$name"
      dpkg-deb -R "$copy/build/packages/$name" "$work/deb-second/$name" 2>/dev/null
      diff <(sums "$work/deb-first/$name") <(sums "$work/deb-second/$name") | sed 's/^/  /'
      ;;
    esac
  fi
done
if cmp -s "$root/build/packages/SHA256SUMS" "$copy/build/packages/SHA256SUMS"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL: build/packages/SHA256SUMS differs between the two builds"
fi

for preset in "${presets[@]}"; do
  echo "-- $preset, file by file"
  for component in "" debug; do
    cmake --install "$root/build/$preset" --prefix "$work/first-$preset" ${component:+--component $component} >/dev/null
    cmake --install "$copy/build/$preset" --prefix "$work/second-$preset" ${component:+--component $component} >/dev/null
  done
  first=$(sums "$work/first-$preset")
  second=$(sums "$work/second-$preset")
  if [ -z "$first" ]; then
    echo "FAIL: $preset installed nothing"
    failed=$((failed + 1))
    continue
  fi
  if ! grep -q '\.debug$' <<<"$first"; then
    echo "FAIL: $preset installed no debug files"
    failed=$((failed + 1))
  fi
  while read -r sum file; do
    other=$(awk -v f="$file" '$2 == f {print $1}' <<<"$second")
    if [ "$sum" = "$other" ]; then
      passed=$((passed + 1))
      echo "same: $preset ${file#./} $sum"
    else
      failed=$((failed + 1))
      printf 'FAIL: %s %s differs between the two builds\n  first:  %s\n  second: %s\n' "$preset" "${file#./}" "$sum" "${other:-(missing)}"
    fi
  done <<<"$first"
  # And nothing that only the second build installs.
  only_second=$(comm -13 <(awk '{print $2}' <<<"$first") <(awk '{print $2}' <<<"$second"))
  if [ -n "$only_second" ]; then
    failed=$((failed + 1))
    printf 'FAIL: %s: only the second build installs %s\n' "$preset" "$(echo $only_second)"
  fi
done

echo "reproducible: $passed passed, $failed failed"
[ "$failed" = 0 ]
