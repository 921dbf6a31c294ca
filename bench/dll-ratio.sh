#!/bin/sh
# The DLL under Wine against the 32-bit .so, in the same host loop: for each
# case, the time per call of the DLL divided by that of the .so, each side's
# fastest of N rounds, the worse of func1 and func2. The two sides take
# their rounds in turn, one each, so that a busy spell of a shared machine
# falls on both alike.
#   bench/dll-ratio.sh [ROUNDS] [hosttime options, e.g. --new-key]
# From the top of the tree, after building the linux32 and mingw presets.
# Set ZELMARI_WINEPREFIX as for the tests; Wine's server is started and
# stopped here.
set -eu
rounds=${1:-3}
[ $# -gt 0 ] && shift
top=$(cd "$(dirname "$0")/.." && pwd)
so=$(mktemp) dll=$(mktemp)
trap 'rm -f "$so" "$dll"; "$top/cmake/wine-run" --stop 2>/dev/null || true' EXIT
"$top/cmake/wine-run" --start
: >"$so"; : >"$dll"
i=0
while [ "$i" -lt "$rounds" ]; do
  LD_LIBRARY_PATH="$top/build/linux32/lib" "$top/build/linux32/bin/zelmari-hosttime" --rounds 1 "$@" >>"$so"
  (cd "$top/build/mingw/bin" && "$top/cmake/wine-run" zelmari-hosttime.exe --rounds 1 "$@") | tr -d '\r' >>"$dll"
  i=$((i + 1))
done
# Columns: case, MB/s, us/call, ns/block; case is funcN/mode/size. Each
# round's output starts with a header line; a case's fastest round counts.
awk 'FNR == 1 { file++ }
     $1 !~ /^func[12]\// { next }
     { split($1, c, "/"); key = c[2] "/" c[3]; if (!((file, $1) in t) || $3 < t[file, $1]) t[file, $1] = $3
       keys[key] = 1; order[key] = c[3] + (c[2] == "triple") * 1e8 }
     END {
       n = 0; for (k in keys) list[++n] = k
       for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (order[list[j]] < order[list[i]]) { x = list[i]; list[i] = list[j]; list[j] = x }
       printf "%-16s %10s %10s %8s\n", "case", "so us", "dll us", "dll/so"
       for (i = 1; i <= n; i++) {
         k = list[i]; worst = 0
         for (f = 1; f <= 2; f++) { r = t[2, "func" f "/" k] / t[1, "func" f "/" k]; if (r > worst) { worst = r; s = t[1, "func" f "/" k]; d = t[2, "func" f "/" k] } }
         printf "%-16s %10.3f %10.3f %8.2f\n", k, s, d, worst
       }
     }' "$so" "$dll"
