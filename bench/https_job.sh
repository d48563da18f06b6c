#!/usr/bin/env bash
# Measures 1 GiB (by default) over HTTPS from a private nginx on loopback:
# zebget with N connections against curl's and aria2c's single stream, each
# run RUNS times; prints every run and the median MB/s of each tool.
#   bench/https_job.sh [-r RUNS] [-s SIZE_MIB] [-n CONNECTIONS] [--build DIR] [--no-peers]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5 size_mib=1024 conns=5 build=build/release peers=1
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -s) size_mib=$2; shift 2 ;;
    -n) conns=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-peers) peers=0; shift ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
source bench/nginx_loopback.sh
zebget=$build/tools/zebget/zebget
if [[ ! -x $zebget ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEBNET_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j4 --target zebget
fi
work=$(mktemp -d "$( [[ -d /dev/shm ]] && echo /dev/shm || echo /tmp )/zebnet-https.XXXXXX")
trap 'nginx_stop; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/www"
head -c $((size_mib << 20)) /dev/urandom > "$work/www/big.bin"
chmod -R a+rX "$work/www"
# A throw-away CA and a server certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-ca \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null
chmod a+r "$work"/*.pem "$work"/*.key
NGINX_CERT=$work/server.pem NGINX_KEY=$work/server.key nginx_start_servers "$work/www" main=0:tls
url="https://127.0.0.1:${NGINX_PORTS[main]}/big.bin"

# run TOOL COMMAND...: times one fetch into $work/out.bin, prints MB/s.
run() {
  local tool=$1; shift
  rm -f "$work/out.bin"
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1
  read -r wall user sys < "$work/time.txt"
  awk -v t="$tool" -v w="$wall" -v u="$user" -v s="$sys" -v m="$size_mib" \
    'BEGIN { printf "%-8s %8.2f %9.1f %11.2f\n", t, w, m*1.048576/w, (u+s)*1024/m }' | tee -a "$work/runs.txt"
}
printf '%-8s %8s %9s %11s\n' tool wall_s MB/s cpu_s/GiB
for _ in $(seq "$runs"); do
  run zebget "$zebget" -q -n "$conns" --ca-certificate "$work/ca.pem" -o "$work/out.bin" "$url"
  if ((peers)); then
    run curl curl -s --cacert "$work/ca.pem" -o "$work/out.bin" "$url"
    command -v aria2c >/dev/null &&
      run aria2c aria2c -q -x1 -s1 --ca-certificate="$work/ca.pem" --allow-overwrite=true \
        --file-allocation=none -d "$work" -o out.bin "$url"
  fi
done
echo "median MB/s:"
awk '{ v[$1] = v[$1] " " $3 } END { for (t in v) print t, v[t] }' "$work/runs.txt" |
  while read -r tool values; do
    printf '  %-8s %s\n' "$tool" "$(tr ' ' '\n' <<<"$values" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')"
  done
