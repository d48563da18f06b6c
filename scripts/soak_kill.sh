#!/usr/bin/env bash
# Crash soak: runs the zebget crash test (SIGKILL at random moments, then the
# same command with -c to the end) for several rounds with different seeds,
# and prints the kills survived and the bytes fetched again.
#   scripts/soak_kill.sh [ROUNDS] [KILLS]   (default 5 rounds of 4 kills)
#   BUILD_DIR=D   build folder with cli_tests (default build/dev)
#   SEED=N        seed of the first round (default: the time)
# Each kill lands 12-20 s into a run at about 1.25 MiB/s, so a round of K
# kills takes about 16*K s and needs 32*K MiB in the temporary folder.
set -euo pipefail
script=$(readlink -f "$0")
cd "$(dirname "$script")/.."
case ${1:-} in -h|--help) sed -n '2,9p' "$script"; exit 0 ;; esac
rounds=${1:-5}
kills=${2:-4}
build=${BUILD_DIR:-build/dev}
seed=${SEED:-$(date +%s)}
tests=$build/tests/cli_tests
[[ -x $tests ]] || { echo "no $tests: build first" >&2; exit 2; }

survived=0
failed=0
refetched=0
worst=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for ((r = 0; r < rounds; ++r)); do
  s=$((seed + r))
  if ZEBNET_KILLS=$kills ZEBNET_KILL_SEED=$s "$tests" --gtest_filter='CliCrash.*' >"$log" 2>&1; then
    result=ok
  else
    failed=$((failed + 1))
    result=FAILED
    grep -E 'Failure|Expected|Which is|kill ' "$log" | head -n 20 >&2
  fi
  # "kill K after T ms: ... fetched again L, sent in the last 11 s W"
  # A kill line is printed only once the killed run's file held a valid record.
  survived=$((survived + $(grep -c '^kill ' "$log" || true)))
  while read -r lost; do
    refetched=$((refetched + lost))
    ((lost > worst)) && worst=$lost
  done < <(sed -n 's/^kill .*fetched again \([0-9]*\),.*/\1/p' "$log")
  echo "round $((r + 1))/$rounds seed $s: $result"
  grep '^kill ' "$log" | sed 's/^/  /'
done
echo "kills survived: $survived of $((rounds * kills)); failed rounds: $failed"
echo "bytes fetched again: $refetched in all, at most $worst after one kill"
((failed == 0))
