#!/usr/bin/env bash
# Checks the direction of includes between the layers of src/:
#
#   api -> job -> engine -> { resume, diag, net, platform }
#   resume, diag, net -> platform
#
#   api/                   only job/ (and the public header, and itself)
#   engine/                never job/ (nor api/)
#   resume/, diag/, net/   only platform/ (and themselves)
#   platform/              only itself
#
# Outside src/ (tests, benchmarks, tools) the job and api layers are reached
# only by their own tests (tests/unit/<layer>/, tests/fuzz/<layer>/): the
# engine's tests, the fuzz targets and the benchmarks build their runs with
# tests/support/run_builder.h, and a host's side uses the public header.
#
# Prints every offending file with the include, and exits 1 when there is one.
# Usage: scripts/check_includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

layers="api job engine resume diag net platform"

# Whether a file of layer $1 may include a header of layer $2.
allowed() {
  local from=$1 to=$2
  [[ $from == "$to" ]] && return 0
  case $from in
    api) [[ $to == job ]] ;;
    job) [[ $to != api ]] ;;
    engine) [[ $to != job && $to != api ]] ;;
    resume | diag | net) [[ $to == platform ]] ;;
    platform) return 1 ;;
    *) return 0 ;;
  esac
}

status=0
for from in $layers; do
  [[ -d src/$from ]] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    header=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${rest#*:}")
    to=${header%%/*}
    # Only headers of our own layers count (the public header has no folder).
    [[ $header == */* && " $layers " == *" $to "* ]] || continue
    if ! allowed "$from" "$to"; then
      echo "$file:$line: $from/ must not include \"$header\""
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "src/$from" \
             --include='*.h' --include='*.cpp' || true)
done
for dir in tests bench tools; do
  [[ -d $dir ]] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    header=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${rest#*:}")
    to=${header%%/*}
    [[ $header == */* && ( $to == job || $to == api ) ]] || continue
    case $file in
      tests/unit/"$to"/* | tests/fuzz/"$to"/*) continue ;;
    esac
    echo "$file:$line: only the $to layer's own tests may include \"$header\""
    status=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" \
             --include='*.h' --include='*.cpp' --include='*.c' || true)
done
if [[ $status -eq 0 ]]; then
  echo "includes: every layer includes only what lies below it"
fi
exit $status
