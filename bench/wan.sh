#!/usr/bin/env bash
# zebget side by side with aria2c, axel, curl and wget2 over an emulated
# wide-area link (latency, jitter, loss; bench/wan_link.sh builds it), in
# interleaved rounds.  Needs root (network namespaces).
#
#   bench/wan.sh [-r ROUNDS] [-s W1,W2,...] [--zebget PATH] [--base PATH]
#                [--serial] [-o RESULTS.md] [-h]
#
#   -r N          rounds (default 3); every round runs each tool once, in turn
#   -s LIST       scenarios (default W1,W2,W3,W4,W5):
#                   W1  50 ms RTT, 256 MiB at 4 MiB/s per request, 5 and 10 conns
#                   W2  100 ms RTT +/- 10 ms, 1 % loss each way, 16 MiB, 5 and 10 conns
#                   W3  30 ms RTT, 4 MiB (the start), 1, 5 and 10 conns and one curl stream
#                   W4  50 ms RTT, HTTPS, 64 MiB, 5 and 10 conns and one curl stream
#                   W5  30 ms RTT, HTTPS, 100 files of 256 KiB: zebget -i LIST -j 8,
#                       aria2c -i LIST -j 8, wget2 -i LIST, curl -Z --parallel-max 8
#                       (over HTTP/2 where curl and wget2 pick it; shown, not a target)
#   --zebget PATH the zebget measured (default build/release/tools/zebget/zebget)
#   --base PATH   a second zebget measured in the same rounds, shown as zebget-base
#   --serial      the scenarios one after the other (default: each on a link of its
#                 own, all at once, which is faster and noisier)
#   -o FILE       results file (default bench/results/<date>-wan.md)
#
# Environment: WAN_DIR, WAN_DATA (state and files; default /tmp/zebnet-wan and
# /dev/shm/zebnet-wan) and WAN_FIRST_ID (the first link's number, 0-15) let
# two runs share the machine; LOAD_NOTE is a remark for the results file.
#
# W1 and W2 leave out the single streams (64 s and a minute or more per run).
# Set-up installs vde2, nftables, nginx, aria2, axel, wget2 and curl with
# apt-get when missing; everything (daemons by process group, namespaces,
# files) is removed at the end, on Ctrl-C too.
set -uo pipefail
script=$(readlink -f "$0")
here=$(dirname "$script")
cd "$here/.."

rounds=3 scenarios=W1,W2,W3,W4,W5 ZEBGET=$PWD/build/release/tools/zebget/zebget BASE="" serial=0
results=bench/results/$(date -u +%F)-wan.md
while (($#)); do
  case $1 in
    -r) rounds=$2; shift 2 ;;
    -s) scenarios=$2; shift 2 ;;
    --zebget) ZEBGET=$(readlink -f "$2"); shift 2 ;;
    --base) BASE=$(readlink -f "$2"); shift 2 ;;
    --serial) serial=1; shift ;;
    -o) results=$2; shift 2 ;;
    -h|--help) sed -n '2,31p' "$script" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "-r needs a positive number" >&2; exit 2; }
((EUID == 0)) || { echo "bench/wan.sh needs root (network namespaces)" >&2; exit 1; }
[[ -x $ZEBGET ]] || { echo "no zebget at $ZEBGET (build it: scripts/run.sh --version)" >&2; exit 1; }
[[ -z $BASE || -x $BASE ]] || { echo "no zebget at $BASE" >&2; exit 1; }

source "$here/wan_link.sh"

# ---- programs ------------------------------------------------------------------
declare -A PKG=([vde_switch]=vde2 [wirefilter]=vde2 [nft]=nftables [nginx]=nginx [aria2c]=aria2
  [axel]=axel [wget2]=wget2 [curl]=curl [openssl]=openssl [python3]=python3 [ip]=iproute2)
want=()
for p in "${!PKG[@]}"; do command -v "$p" >/dev/null || want+=("${PKG[$p]}"); done
if ((${#want[@]})); then
  echo "installing: ${want[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${want[@]}" >/dev/null || exit 1
fi

IFS=, read -r -a scenario_list <<<"$scenarios"
links=()
cleanup() {
  for id in "${links[@]}"; do wan_link_down "$id"; done
  rm -rf "$WAN_DIR" "$WAN_DATA"
}
trap cleanup EXIT
trap 'echo "interrupted: tearing the links down" >&2; exit 130' INT TERM

# ---- files and certificate -------------------------------------------------------
rm -rf "$WAN_DIR" "$WAN_DATA"
mkdir -p "$WAN_DIR/res" "$WAN_DATA/www/many"
for m in 4 16 64 256; do head -c $((m << 20)) /dev/urandom >"$WAN_DATA/www/f$m"; done
for k in $(seq -w 1 100); do head -c 262144 /dev/urandom >"$WAN_DATA/www/many/m$k"; done
(cd "$WAN_DATA/www" && md5sum f4 f16 f64 f256 many/* >"$WAN_DIR/md5.txt")
chmod -R a+rX "$WAN_DATA"
(
  cd "$WAN_DIR" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -keyout ca.key -out ca.pem -subj "/CN=zebnet wan bench CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout server.key -out server.csr -subj "/CN=10.229.0.1" &&
    { printf 'subjectAltName='; for i in $(seq 0 15); do printf 'IP:10.229.%d.1,' $i; done
      printf 'DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n'; } >ext.cnf &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -out server.pem -extfile ext.cnf
) >/dev/null 2>&1 || { echo "openssl could not make the certificate" >&2; exit 1; }
CA=$WAN_DIR/ca.pem

# ---- one scenario ----------------------------------------------------------------
# tool_cmd TOOL N OUT URL: CMD for one file (HTTPS trusts CA; axel has no CA option: -k).
tool_cmd() {
  local tool=$1 n=$2 out=$3 url=$4 tls=0
  [[ $url == https:* ]] && tls=1
  case $tool in
    zebget|zebget-base)
      local bin=$ZEBGET; [[ $tool == zebget-base ]] && bin=$BASE
      CMD=("$bin" -q -n "$n" -o "$out"); ((tls)) && CMD+=(--ca-certificate "$CA") ;;
    aria2c)
      CMD=(aria2c -q -x "$n" -s "$n" -k 1M --file-allocation=none --allow-overwrite=true
        --auto-file-renaming=false -d "$(dirname "$out")" -o "$(basename "$out")")
      ((tls)) && CMD+=(--ca-certificate="$CA") ;;
    axel) CMD=(axel -q -n "$n" -o "$out"); ((tls)) && CMD+=(-k) ;;
    curl) CMD=(curl -sS -o "$out"); ((tls)) && CMD+=(--cacert "$CA") ;;
  esac
  CMD+=("$url")
}

# many_cmd TOOL DIR LIST: CMD for W5's hundred files into DIR.
many_cmd() {
  local tool=$1 dir=$2 list=$3
  case $tool in
    zebget|zebget-base)
      local bin=$ZEBGET; [[ $tool == zebget-base ]] && bin=$BASE
      CMD=("$bin" -q -i "$list" -j 8 -P "$dir" --ca-certificate "$CA") ;;
    aria2c) CMD=(aria2c -q -i "$list" -j 8 --file-allocation=none -d "$dir" --ca-certificate="$CA") ;;
    wget2) CMD=(wget2 -q -i "$list" -P "$dir" --ca-certificate="$CA") ;;
    curl) CMD=(curl -sS -Z --parallel-max 8 --output-dir "$dir" --remote-name-all --cacert "$CA"
      $(cat "$list")) ;;
  esac
}

run_scenario() {  # SCEN ID
  local sc=$1 id=$2 link file path port tools
  wan_vars "$id"
  case $sc in
    W1) link="25 0 0" file=f256 path=lim port=$L_HTTP
        tools="zebget:5 zebget:10 aria2c:5 aria2c:10 axel:5 axel:10" ;;
    W2) link="50 5 1" file=f16 path=free port=$L_HTTP
        tools="zebget:5 zebget:10 aria2c:5 aria2c:10 axel:5 axel:10" ;;
    W3) link="15 0 0" file=f4 path=free port=$L_HTTP
        tools="zebget:1 zebget:5 zebget:10 aria2c:1 aria2c:5 aria2c:10 axel:1 axel:5 axel:10 curl:1" ;;
    W4) link="25 0 0" file=f64 path=free port=$L_HTTPS
        tools="zebget:5 zebget:10 aria2c:5 aria2c:10 axel:5 axel:10 curl:1" ;;
    W5) link="15 0 0" file=many path=free port=$L_H2
        tools="zebget:8 aria2c:8 wget2:1 curl:8" ;;
    *) echo "unknown scenario $sc" >&2; return 2 ;;
  esac
  if [[ -n $BASE ]]; then
    local t extra=""
    for t in $tools; do [[ $t == zebget:* ]] && extra+=" zebget-base:${t#zebget:}"; done
    tools="$extra $tools"
  fi
  wan_link_set $link
  local scheme=http; [[ $port != "$L_HTTP" ]] && scheme=https
  local url=$scheme://$L_IP_S:$port/$path/$file size list=$L_ST/list.txt
  if [[ $sc == W5 ]]; then
    size=$((100 * 262144)); : >"$list"
    for k in $(seq -w 1 100); do echo "$url/m$k" >>"$list"; done
  else
    size=$(stat -c %s "$WAN_DATA/www/$file")
  fi
  local raw=$WAN_DIR/res/$sc.tsv log=$L_ST/logs/access.log errs=$WAN_DIR/res/$sc.err
  printf 'round\ttool\tn\trc\twall_s\tMBps\treqs\tsent\tratio\tmd5ok\tretrans\n' >"$raw"
  : >"$errs"
  local r t tool n out l0 r0 o0 r1 o1 t0 t1 rc ok reqs sent
  for r in $(seq "$rounds"); do
    for t in $tools; do
      tool=${t%%:*} n=${t##*:}
      rm -rf "${L_OUT:?}"/*; mkdir -p "$L_OUT/d"
      out=$L_OUT/d/out
      if [[ $sc == W5 ]]; then many_cmd "$tool" "$L_OUT/d" "$list"; else tool_cmd "$tool" "$n" "$out" "$url"; fi
      l0=$(wc -l <"$log"); read -r r0 o0 < <(wan_tcp_counters)
      echo "### $sc r$r $tool -n $n: ${CMD[*]}" >>"$errs"
      t0=$EPOCHREALTIME
      ns_c timeout -k 5 400 "${CMD[@]}" </dev/null >>"$errs" 2>&1
      rc=$?
      t1=$EPOCHREALTIME
      sleep 0.5  # nginx logs a request when its connection lets go
      read -r r1 o1 < <(wan_tcp_counters)
      read -r reqs sent < <(tail -n +$((l0 + 1)) "$log" | awk '{ n++; for (i = 1; i <= NF; i++)
        if ($i ~ /^sent=/) s += substr($i, 6) } END { print n + 0, s + 0 }')
      ok=no
      if [[ $sc == W5 ]]; then
        (cd "$L_OUT/d" && sed 's| many/| |' "$WAN_DIR/md5.txt" | grep ' m[0-9]*$' | md5sum -c --quiet >/dev/null 2>&1) && ok=yes
      elif [[ -f $out ]]; then
        [[ $(md5sum <"$out" | cut -c1-32) == $(awk -v f="$file" '$2 == f { print $1 }' "$WAN_DIR/md5.txt") ]] && ok=yes
      fi
      awk -v r="$r" -v t="$tool" -v n="$n" -v rc="$rc" -v t0="$t0" -v t1="$t1" -v sz="$size" \
        -v q="$reqs" -v s="$sent" -v ok="$ok" -v rt=$((r1 - r0)) 'BEGIN { w = t1 - t0;
        printf "%d\t%s\t%d\t%d\t%.3f\t%.2f\t%d\t%d\t%.3f\t%s\t%d\n", r, t, n, rc, w, sz / w / 1e6, q, s, s / sz, ok, rt }' >>"$raw"
    done
  done
  rm -rf "${L_OUT:?}"/*
  {
    echo "### $sc: $L_LINK; $([[ $sc == W5 ]] && echo "100 files of 256 KiB" || echo "$file, $size bytes"), $url"
    echo
    python3 "$here/wan_table.py" "$raw"
  } >"$WAN_DIR/res/$sc.md"
}

# ---- the links, the runs ----------------------------------------------------------------
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%F %H:%M')
id=${WAN_FIRST_ID:-0}
for sc in "${scenario_list[@]}"; do
  wan_link_up $id "$WAN_DIR/server.pem" "$WAN_DIR/server.key" || exit 1
  links+=($id)
  if ((serial)); then
    run_scenario "$sc" $id
  else
    run_scenario "$sc" $id &
  fi
  id=$((id + 1))
done
wait
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

{
  echo "# zebget and its peers over an emulated wide-area link"
  echo
  echo "Machine: $(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)), Linux $(uname -r)."
  echo "Run at $started UTC by \`bench/wan.sh -r $rounds -s $scenarios$( ((serial)) && echo " --serial")\`;"
  echo "$( ((serial)) && echo "scenarios one after the other" || echo "every scenario on a link of its own, all at once"); rounds interleaved (each tool once per round, in turn)."
  echo "Load average at the start: $load_start; at the end: $load_end. ${LOAD_NOTE:-}"
  echo
  echo "Versions: $("$ZEBGET" --version 2>&1 | head -1)$([[ -n $BASE ]] && echo "; zebget-base: $BASE"); $(aria2c --version | head -1);"
  echo "$(axel --version | head -1); $(curl --version | head -1 | cut -d' ' -f1-2); $(wget2 --version | head -1 | cut -d' ' -f1-3); $(nginx -v 2>&1)."
  echo
  echo "Wall s: medians (min-max). MB/s = 10^6 bytes/s of the median. Sent/size: what nginx"
  echo "sent (headers included) over the file size, mean (max). Requests: nginx's log lines, median"
  echo "(min-max). Retrans: the server's TCP retransmitted segments, median."
  echo
  for sc in "${scenario_list[@]}"; do cat "$WAN_DIR/res/$sc.md"; echo; done
} >"$results"
cat "$results"
mkdir -p "$WAN_DIR-raw" && cp "$WAN_DIR"/res/* "$WAN_DIR-raw/" 2>/dev/null
echo "results: $results (raw rows kept in $WAN_DIR-raw)" >&2
