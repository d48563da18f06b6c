#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of
# it under the repository's .clang-format, and names the files that do.
# Usage: scripts/check_format.sh        (check)
#        scripts/check_format.sh --fix  (format them in place)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/deps.sh test)" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
drift=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || drift+=("$f")
done
if ((${#drift[@]})); then
  echo "not formatted as .clang-format asks (scripts/check_format.sh --fix):" >&2
  printf '  %s\n' "${drift[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format asks"
