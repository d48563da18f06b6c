#!/usr/bin/env bash
# Measures one whole job: a 1 GiB file over 5 connections from a private
# nginx on loopback, fetched by zebget.  Prints wall time, MB/s, CPU seconds
# per GiB and peak RSS for each run.
#   bench/whole_job.sh [-r RUNS] [-s SIZE_MIB] [-n CONNECTIONS] [--no-md5] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=3 size_mib=1024 conns=5 build=build/release verify=1
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -s) size_mib=$2; shift 2 ;;
    -n) conns=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-md5) verify=0; shift ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
source bench/nginx_loopback.sh
zebget=$build/tools/zebget/zebget
if [[ ! -x $zebget ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEBNET_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zebget
fi
work=$(mktemp -d "$( [[ -d /dev/shm ]] && echo /dev/shm || echo /tmp )/zebnet-bench.XXXXXX")
trap 'nginx_stop; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/www"
head -c $((size_mib << 20)) /dev/urandom > "$work/www/big.bin"
chmod -R a+rX "$work/www"
want=$(md5sum "$work/www/big.bin" | cut -d' ' -f1)
nginx_start "$work/www"
url="http://127.0.0.1:$NGINX_PORT/big.bin"
printf '%-4s %9s %9s %12s %10s %s\n' run wall_s MB/s cpu_s/GiB rss_MiB md5
for i in $(seq "$runs"); do
  rm -f "$work/out.bin"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
    "$zebget" -q -n "$conns" -o "$work/out.bin" $( ((verify)) && echo --md5 "$want") "$url"
  read -r wall user sys rss < "$work/time.txt"
  got=$(md5sum "$work/out.bin" | cut -d' ' -f1)
  awk -v i="$i" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v m="$size_mib" -v ok="$([[ $got == "$want" ]] && echo ok || echo BAD)" \
    'BEGIN { printf "%-4d %9.2f %9.1f %12.2f %10.1f %s\n", i, w, m*1.048576/w, (u+s)*1024/m, r/1024, ok }'
done
