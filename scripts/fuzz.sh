#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one for
# a bounded time from a fresh copy of its committed corpus
# (tests/fuzz/corpus/<name>/ for target <name>_fuzz).  Exits with status 1
# when any target finds a crash.
#   scripts/fuzz.sh [TARGET...]   (default: every target in tests/fuzz/CMakeLists.txt)
#   FUZZ_SECONDS=N   seconds per target (default 30)
#   FUZZ_BUILD_DIR=D build folder (default build-fuzz)
set -euo pipefail
script=$(readlink -f "$0")
cd "$(dirname "$script")/.."
case ${1:-} in -h|--help) sed -n '2,8p' "$script"; exit 0 ;; esac
seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}

if (($#)); then
  targets=("$@")
else
  mapfile -t targets < <(sed -n 's/^zebnet_fuzz_target(\([A-Za-z0-9_]*\)).*/\1/p' tests/fuzz/CMakeLists.txt)
fi
((${#targets[@]})) || { echo "no fuzz targets" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEBNET_BUILD_FUZZ=ON -DZEBNET_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  corpus=$build/corpus/$name
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [[ -d tests/fuzz/corpus/$name ]]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi
  log=$build/$t.log
  echo "=== $t: ${seconds}s from $(find "$corpus" -type f | wc -l) corpus files"
  if (cd "$build" && "./tests/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$t-" "corpus/$name") >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added|^#[0-9]+.*DONE' "$log" || true
  else
    echo "$t FAILED; see $log" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
