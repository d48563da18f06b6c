#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs them, one
# process each and as many at once as there are cores, each for its own
# bounded time, from a fresh copy of its committed corpus
# (tests/fuzz/corpus/<name>/ for target <name>_fuzz).
# Prints the executions of each target; exits with status 1 when any target
# finds a crash (the input is kept as build-fuzz/<target>-crash-*).
#   scripts/fuzz.sh [TARGET...]   (default: every target in tests/fuzz/CMakeLists.txt)
#   FUZZ_SECONDS=N   seconds per target (default 30)
#   FUZZ_JOBS=N      targets run at once (default: the number of cores)
#   FUZZ_BUILD_DIR=D build folder (default build-fuzz)
set -euo pipefail
script=$(readlink -f "$0")
cd "$(dirname "$script")/.."
case ${1:-} in -h|--help) sed -n '2,11p' "$script"; exit 0 ;; esac
seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}

if (($#)); then
  targets=("$@")
else
  mapfile -t targets < <(sed -n 's/^zebnet_fuzz_target(\([A-Za-z0-9_]*\)[ )].*/\1/p' tests/fuzz/CMakeLists.txt)
fi
((${#targets[@]})) || { echo "no fuzz targets" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEBNET_BUILD_FUZZ=ON -DZEBNET_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
summary=()
# One process per target, one input at a time, so each budget is that
# target's own; FUZZ_JOBS of them (default: one per core) run at once.
parallel=${FUZZ_JOBS:-$(nproc)}
run_target() {
  local t=$1 name=${1%_fuzz}
  local corpus=$build/corpus/$name log=$build/$1.log
  local rc=0
  (cd "$build" && "./tests/fuzz/$t" -max_total_time="$seconds" -timeout=25 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$t-" "corpus/$name") \
    >"$log" 2>&1 || rc=$?
  echo "$rc" >"$log.status"
}
running=0
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  corpus=$build/corpus/$name
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [[ -d tests/fuzz/corpus/$name ]]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi
  rm -f "$build/$t.log.status"
  echo "=== $t: ${seconds}s from $(find "$corpus" -type f | wc -l) corpus files"
  run_target "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
for t in "${targets[@]}"; do
  log=$build/$t.log
  if [[ $(cat "$log.status" 2>/dev/null) == 0 ]]; then
    result=ok
  else
    result=FAILED
    echo "$t FAILED; see $log" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  units=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
  summary+=("$(printf '%-22s %6s %12s %10s %8s' "$t" "$result" "${execs:-?}" \
    "$(( ${execs:-0} / (seconds > 0 ? seconds : 1) ))" "${units:-?}")")
done
printf '%-22s %6s %12s %10s %8s\n' target result executions per_second new_units
printf '%s\n' "${summary[@]}"
exit $status
