#!/usr/bin/env bash
# Two zebget binaries side by side on bench/compare.sh's loopback scenarios:
# passes of one run each, the two binaries alternating within every round, so
# that a change of the machine's load falls on both alike; then a table of the
# medians per case (MB/s and CPU s/GiB) and their change.
#
#   bench/before_after.sh BEFORE AFTER [-p PASSES] [-s S1,S3,S6] [-o RESULTS.md] [--quick[=D]]
#
#   BEFORE, AFTER  the two zebget binaries (e.g. build/release/tools/zebget/zebget of
#                  two checkouts)
#   -p N           rounds (default 3); each round runs BEFORE then AFTER, or the
#                  other way round in every second round
#   -s LIST        scenarios, as compare.sh -s (default S1,S3,S6)
#   -o FILE        the table (default bench/results/<date>-before-after.md); each
#                  pass's own results file is kept beside it in FILE.passes/
#   --quick[=D]    compare.sh's smaller sizes, to check the script
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -ge 2 ]] || { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
before=$(readlink -f "$1") after=$(readlink -f "$2"); shift 2
passes=3 scenarios=S1,S3,S6 out="" quick=()
while (($#)); do
  case $1 in
    -p) passes=$2; shift 2 ;;
    -s) scenarios=$2; shift 2 ;;
    -o) out=$2; shift 2 ;;
    --quick*) quick=("$1"); shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
for z in "$before" "$after"; do [[ -x $z ]] || { echo "no zebget at $z" >&2; exit 1; }; done
[[ $passes =~ ^[1-9][0-9]*$ ]] || { echo "-p needs a positive number" >&2; exit 2; }
out=${out:-$here/results/$(date -u +%F)-before-after.md}
dir=$out.passes
mkdir -p "$dir"
for ((p = 1; p <= passes; p++)); do
  order=(before after)
  ((p % 2 == 0)) && order=(after before)
  for which in "${order[@]}"; do
    bin=$before
    [[ $which == after ]] && bin=$after
    echo "round $p: $which" >&2
    "$here/compare.sh" -r 1 -t zebget --zebget "$bin" -s "$scenarios" --no-install \
      "${quick[@]}" -o "$dir/$which-$p.md" >/dev/null
  done
done
python3 "$here/before_after_table.py" "$dir" "$before" "$after" >"$out"
cat "$out"
