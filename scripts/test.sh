#!/usr/bin/env bash
# Builds zebnet in its normal, ASan+UBSan and TSan variants and runs every
# test in each; then the fuzz targets (bounded time) and the install check.
# Usage: scripts/test.sh            (everything)
#        ZEBNET_VARIANTS="dev" scripts/test.sh   (a subset of dev asan tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
variants=${ZEBNET_VARIANTS:-"dev asan tsan"}
status=0
for v in $variants; do
  dir=build/$v
  case $v in
    dev) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DZEBNET_SANITIZE=asan) ;;
    tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEBNET_SANITIZE=tsan) ;;
    *) echo "unknown variant $v" >&2; exit 2 ;;
  esac
  echo "=== $v: configure and build"
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "=== $v: tests"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  runner=()
  # TSan cannot map its shadow memory under high address-space randomisation.
  [[ $v == tsan ]] && runner=(setarch "$(uname -m)" -R)
  if ! (cd "$dir" && "${runner[@]}" ctest --output-on-failure -j"$jobs"); then
    status=1
  fi
done

if [[ -x scripts/fuzz.sh && -z ${ZEBNET_SKIP_FUZZ:-} ]]; then
  echo "=== fuzz targets"
  scripts/fuzz.sh || status=1
fi
if [[ -x scripts/check_install.sh && -z ${ZEBNET_SKIP_INSTALL:-} ]]; then
  echo "=== install and package check"
  scripts/check_install.sh || status=1
fi
exit $status
