#!/usr/bin/env bash
# Measures one whole job: a 1 GiB file over 5 connections from a private
# nginx on loopback, fetched by zebget.  Prints wall time, MB/s, CPU seconds
# per GiB and peak RSS for each run.
#   bench/whole_job.sh [-r RUNS] [-s SIZE_MIB] [-n CONNECTIONS] [--no-md5] [--build DIR]
#                      [-c] [--out DIR] [--rate RATE]
#   -c          resume on (zebget -c): the job keeps a running resume record,
#               flushed and rewritten every 10 s of transfer
#   --out DIR   folder of the downloaded file (default: the work folder, on
#               tmpfs when there is one, where a flush costs nothing)
#   --rate R    nginx limit_rate per connection (e.g. 5m), for jobs long
#               enough to take running records
set -euo pipefail
cd "$(dirname "$0")/.."
runs=3 size_mib=1024 conns=5 build=build/release verify=1 resume=0 out_dir= rate=
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -s) size_mib=$2; shift 2 ;;
    -n) conns=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-md5) verify=0; shift ;;
    -c) resume=1; shift ;;
    --out) out_dir=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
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
out=${out_dir:-$work}/zebnet-bench-out.bin
trap 'nginx_stop; rm -rf "$work"; rm -f "$out"' EXIT
chmod 755 "$work"
mkdir -p "$work/www"
head -c $((size_mib << 20)) /dev/urandom > "$work/www/big.bin"
chmod -R a+rX "$work/www"
want=$(md5sum "$work/www/big.bin" | cut -d' ' -f1)
nginx_start "$work/www" ${rate:+limit_rate $rate;}
url="http://127.0.0.1:$NGINX_PORT/big.bin"
printf '%-4s %9s %9s %12s %10s %s\n' run wall_s MB/s cpu_s/GiB rss_MiB md5
for i in $(seq "$runs"); do
  rm -f "$out"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
    "$zebget" -q -n "$conns" -o "$out" $( ((resume)) && echo -c --tag bench) \
    $( ((verify)) && echo --md5 "$want") "$url"
  read -r wall user sys rss < "$work/time.txt"
  got=$(md5sum "$out" | cut -d' ' -f1)
  awk -v i="$i" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v m="$size_mib" -v ok="$([[ $got == "$want" ]] && echo ok || echo BAD)" \
    'BEGIN { printf "%-4d %9.2f %9.1f %12.2f %10.1f %s\n", i, w, m*1.048576/w, (u+s)*1024/m, r/1024, ok }'
done
