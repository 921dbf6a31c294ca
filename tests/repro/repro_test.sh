#!/usr/bin/env bash
# Two clean builds in different folders must give the same bytes. Copies the
# sources to a scratch folder of another name, builds the shipped targets there
# with the package presets, installs both that build and the one that
# scripts/package made in build/package-*, and compares the SHA-256 sum of
# every installed file, as shipped, and of the debug files (the component
# "debug"). The second build gets the build date (SOURCE_DATE_EPOCH) that
# the first one was configured with, since the copy has no git history.
#   repro_test.sh                 (ZELMARI_REPRO_PRESETS="package-linux" to check fewer)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/elsewhere/zelmari-second-build
passed=0
failed=0

presets=(${ZELMARI_REPRO_PRESETS:-package-linux package-win32 package-win64})
for preset in "${presets[@]}"; do
  if [ ! -d "$root/build/$preset" ]; then
    echo "repro_test: no build/$preset; run scripts/package first" >&2
    exit 1
  fi
done

mkdir -p "$copy"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | tar -cf - --null -T - 2>/dev/null) | tar -xf - -C "$copy"
else
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$copy"
fi

sums() {  # install tree: "sum  file" for every file in it
  (cd "$1" && find . -type f | LC_ALL=C sort | xargs sha256sum)
}

for preset in "${presets[@]}"; do
  targets=(zelmari zelmari-cli)
  case "$preset" in *win*) targets+=(zelmari_msvc_implib) ;; esac
  # The bindings that the Windows packages ship.
  case "$preset" in *win*) targets+=(zelmari_net) ;; esac
  case "$preset" in *win32*) targets+=(zelmari_vb) ;; esac
  echo "-- $preset"
  epoch=$(sed -n 's/^ZELMARI_SOURCE_DATE_EPOCH:INTERNAL=//p' "$root/build/$preset/CMakeCache.txt")
  if ! (cd "$copy" && export SOURCE_DATE_EPOCH="$epoch" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j"$jobs" --target "${targets[@]}" >"$work/$preset.log" 2>&1); then
    cat "$work/$preset.log"
    echo "FAIL: the second build of $preset"
    failed=$((failed + 1))
    continue
  fi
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
