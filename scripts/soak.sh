#!/usr/bin/env bash
# Long run of the seeded fault matrix: COUNT scenarios (default 1000) from
# FIRST_SEED (default 1000, past the fixed set of the test command), split
# over JOBS processes (default: half the cores, at least 1), each running
# PARALLEL scenarios at a time.  Prints the per-process summaries and then
#   N scenarios, N byte-exact, N lost
# Exit status 0 only when nothing was lost.
#
# Usage: scripts/soak.sh [COUNT]     (BUILD=build/dev FIRST_SEED=... JOBS=... PARALLEL=...)
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-${COUNT:-1000}}
first=${FIRST_SEED:-1000}
build=${BUILD:-build/dev}
jobs=${JOBS:-$(( $(nproc) / 2 ))}
(( jobs >= 1 )) || jobs=1
parallel=${PARALLEL:-3}
exe=$build/tests/fault_tests

if [[ ! -x $exe ]]; then
  if [[ $build == build/dev ]]; then
    cmake --preset dev >/dev/null
  else
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" -j4 --target fault_tests
fi

runner=()
if grep -q "ZEBNET_SANITIZE:STRING=tsan" "$build/CMakeCache.txt" 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
per=$(( (count + jobs - 1) / jobs ))
pids=()
for (( j = 0; j < jobs; j++ )); do
  start=$(( first + j * per ))
  n=$(( count - j * per ))
  (( n > per )) && n=$per
  (( n > 0 )) || break
  ZEBNET_FAULT_FIRST_SEED=$start ZEBNET_FAULT_SCENARIOS=$n ZEBNET_FAULT_PARALLEL=$parallel \
    "${runner[@]}" "$exe" --gtest_filter='FaultMatrix.*' >"$logs/$j.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

total=0 exact=0 lost=0
for log in "$logs"/*.log; do
  line=$(grep -a -E '^[0-9]+ scenarios, [0-9]+ byte-exact, [0-9]+ lost$' "$log" || true)
  if [[ -z $line ]]; then
    echo "no summary in $(basename "$log"):" >&2
    tail -20 "$log" >&2
    status=1
    continue
  fi
  grep -a '^fault matrix:' "$log" || true
  read -r n _ e _ l _ <<<"$line"
  total=$(( total + n )) exact=$(( exact + e )) lost=$(( lost + l ))
  # The reports of lost scenarios, for the record.
  if (( l > 0 )); then grep -a -A6 'Failure' "$log" | grep -a -v '^--$' >&2 || true; fi
done
echo "$total scenarios, $exact byte-exact, $lost lost"
(( lost == 0 && exact == total && total == count )) || status=1
exit $status
