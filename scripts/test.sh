#!/usr/bin/env bash
# Checks the direction of includes between the layers, builds the installable
# targets optimised (opt), builds zebnet with its tests in the ASan+UBSan
# and TSan variants and runs every test in each; then the fuzz targets (bounded
# time) and the install check of the release build.
# Usage: scripts/test.sh            (everything)
#        ZEBNET_VARIANTS="dev" scripts/test.sh   (any of opt dev asan tsan;
#                                     dev: optimised with every test)
# Every test compiles three times at most, once per variant: on two cores the
# builds are most of the time, so the optimised variant builds only what is
# installed (and checked by the install check) unless dev is asked for.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

# JOBS caps the build and test parallelism (default: every core).
jobs=${JOBS:-$(nproc)}
SECONDS=0
stamp() { printf '=== %s (at %d:%02d)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }
variants=${ZEBNET_VARIANTS:-"opt asan tsan"}
status=0
stamp "layers: direction of includes"
scripts/check_includes.sh || status=1
stamp "format: .clang-format"
scripts/check_format.sh || status=1
for v in $variants; do
  case $v in opt | dev | asan | tsan) ;; *) echo "unknown variant $v" >&2; exit 2 ;; esac
  # Each variant is a preset of CMakePresets.json (build/<variant>): line
  # tables (-g1) are all a failure's stack trace or a sanitizer report needs,
  # and much cheaper to compile than full debug information.
  stamp "$v: configure and build"
  cmake --preset "$v" >/dev/null
  cmake --build --preset "$v" -j"$jobs"
  [[ $v == opt ]] && continue
  stamp "$v: tests"
  runner=()
  # TSan cannot map its shadow memory under high address-space randomisation.
  [[ $v == tsan ]] && runner=(setarch "$(uname -m)" -R)
  # Most long tests wait on servers and timers rather than compute, so two
  # more run at once than there are cores.
  if ! "${runner[@]}" ctest --preset "$v" -j$((jobs + 2)); then
    status=1
  fi
done

if [[ -x scripts/fuzz.sh && -z ${ZEBNET_SKIP_FUZZ:-} ]]; then
  stamp "fuzz targets"
  FUZZ_SECONDS=${FUZZ_SECONDS:-15} scripts/fuzz.sh || status=1
fi
if [[ -x scripts/check_install.sh && -z ${ZEBNET_SKIP_INSTALL:-} ]]; then
  stamp "install and package check"
  # The normal build is installed as it stands rather than compiled again.
  from=()
  [[ " $variants " == *" dev "* ]] && from=(ZEBNET_INSTALL_FROM=build/dev)
  [[ " $variants " == *" opt "* ]] && from=(ZEBNET_INSTALL_FROM=build/opt)
  env "${from[@]}" scripts/check_install.sh || status=1
fi
stamp "done, status $status"
exit $status
