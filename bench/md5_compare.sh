#!/usr/bin/env bash
# Times the library's MD5 of a file against `openssl md5` and `md5sum` on the
# same file (1 GiB of random bytes on tmpfs when /dev/shm exists), the three
# interleaved in each run; prints every run, the medians and our ratios.
#   bench/md5_compare.sh [-r RUNS] [-s SIZE_MIB] [--build DIR]
set -euo pipefail
script=$(readlink -f "$0")
cd "$(dirname "$script")/.."
runs=3 size_mib=1024 build=build/bench
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -s) size_mib=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,5p' "$script"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
for tool in openssl md5sum; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
ours=$build/bench/zebnet_md5_file
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEBNET_BUILD_TESTS=OFF \
  -DZEBNET_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target zebnet_md5_file >/dev/null

work=$(mktemp -d "$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}" )/zebnet-md5.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/data.bin
head -c $((size_mib << 20)) /dev/urandom > "$file"
echo "file: $file ($size_mib MiB)"

names=(zebnet openssl md5sum)
run_tool() {
  case $1 in
    zebnet) "$ours" "$file" | cut -c1-32 ;;
    openssl) openssl md5 -r "$file" | cut -c1-32 ;;
    md5sum) md5sum -b "$file" | cut -c1-32 ;;
  esac
}
declare -A times
want=""
printf '%-4s %10s %10s %10s\n' run "${names[@]}"
for ((r = 0; r < runs; r++)); do
  row=()
  # Rotate who goes first so no tool always follows the same one.
  for ((k = 0; k < 3; k++)); do
    name=${names[$(((r + k) % 3))]}
    t0=$EPOCHREALTIME
    got=$(run_tool "$name")
    t1=$EPOCHREALTIME
    [[ -z $want ]] && want=$got
    if [[ $got != "$want" ]]; then
      echo "$name gave $got, expected $want" >&2
      exit 1
    fi
    times[$name]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') "
  done
  for name in "${names[@]}"; do
    row+=("$(echo "${times[$name]}" | awk -v i=$((r + 1)) '{ print $i }')")
  done
  printf '%-4d %10s %10s %10s\n' $((r + 1)) "${row[@]}"
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A med
for name in "${names[@]}"; do med[$name]=$(median "${times[$name]}"); done
printf '%-4s %10s %10s %10s   (seconds, digest %s)\n' med "${med[zebnet]}" "${med[openssl]}" "${med[md5sum]}" "$want"
awk -v z="${med[zebnet]}" -v o="${med[openssl]}" -v m="${med[md5sum]}" -v s="$size_mib" 'BEGIN {
  printf "MiB/s: zebnet %.0f, openssl %.0f, md5sum %.0f\n", s / z, s / o, s / m
  printf "zebnet / openssl = %.3f, zebnet / md5sum = %.3f\n", z / o, z / m
}'
