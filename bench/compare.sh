#!/usr/bin/env bash
# zebget side by side with the common downloaders (aria2c, axel, curl single
# stream, wget2, lftp pget) on a private nginx on 127.0.0.1, same machine,
# same run, interleaved round-robin.
#
#   bench/compare.sh [-r RUNS] [-s S1,S2,...] [-t zebget,aria2c,...] [--quick[=D]]
#                    [--build DIR] [--zebget PATH] [-o RESULTS.md] [--no-install]
#                    [--dir DIR] [-h]
#
#   -r N           runs of every case (default 3); the table shows medians and min-max
#   -s LIST        scenarios (default S1,S2,S3,S3s,S4,S5,S1p,S2p):
#                    S1   1 GiB (and 16 MiB, for memory) unthrottled, 1, 5 and 10 connections
#                    S2   256 MiB, 8 MiB/s per connection, 10 connections (ideal 80 MiB/s)
#                    S3   256 MiB from mirrors at 16 MiB/s, 4 MiB/s and 512 KiB/s per
#                         connection, fast mirror first, 5 and 10 connections
#                    S3s  the same with the slow mirror first
#                    S4   256 MiB at 8 MiB/s per connection, 5 connections, SIGINT after
#                         3 s, then the same command again
#                    S5   1 GiB over HTTPS (CA and certificate made at run time)
#                    S1p  streaming, S1's 1 GiB unthrottled, 10 connections: zebget -o - |
#                         wc -c and | md5sum against curl | wc -c and | md5sum and zebget
#                         to a file; zebget -o - >/dev/null (no pipe); and zebget -o -
#                         into a reader held to 20 MiB/s
#                    S2p  streaming, S2's 256 MiB at 8 MiB/s per connection, 10
#                         connections: the same rows but the slow reader
#                    S6   S1's 1 GiB with the digest checked, MD5 and SHA-256: 5 and 10
#                         connections, one curl stream through tee | md5sum / sha256sum,
#                         and md5sum / sha256sum of the same file alone (the one-pass limit)
#   -t LIST        tools (default: zebget and every peer installed or installable)
#   --quick[=D]    sizes divided by D (default 8; the 16 MiB case stays) and the S4
#                  interruption after 3/D s, to check the script in a few minutes;
#                  results then go to /tmp unless -o is given
#   --build DIR    build folder of zebget (default build/release; built there, Release,
#                  when missing, brought up to date otherwise)
#   --zebget PATH  the zebget binary to measure (instead of --build)
#   -o FILE        results file (default bench/results/<date>-<cpu>-<N>cores.md)
#   --no-install   do not apt-get missing peers; leave them out
#   --dir DIR      serve and write the files in DIR instead (a disk-backed folder
#                  measures what flushing the data to the device costs)
#   LOAD_NOTE=TEXT (environment) a remark on the machine's other load for the
#                  results file, next to the load averages it records
#
# Files are served from and written to tmpfs (/dev/shm) when there is one,
# unless --dir names another folder.
# Every run is bounded by timeout(1); nginx is stopped and every file removed
# at the end, on Ctrl-C too.  Needs nginx, openssl, python3 and /usr/bin/time
# (installed with apt-get when missing).  A full run with -r 3 takes about
# 30 minutes on 15 cores.
set -uo pipefail
script=$(readlink -f "$0")
here=$(dirname "$script")
cd "$here/.."

runs=3 scenarios=S1,S2,S3,S3s,S4,S5,S1p,S2p tools="" build=build/release results=""
ZEBGET="" NO_INSTALL=0 div=1 base_dir=""
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -s) scenarios=$2; shift 2 ;;
    -t) tools=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --zebget) ZEBGET=$(readlink -f "$2"); shift 2 ;;
    -o) results=$2; shift 2 ;;
    --no-install) NO_INSTALL=1; shift ;;
    --dir) base_dir=$2; shift 2 ;;
    --quick) div=8; shift ;;
    --quick=*) div=${1#--quick=}; shift ;;
    -h|--help) sed -n '2,48p' "$script" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "-r needs a positive number" >&2; exit 2; }
[[ $div =~ ^[1-9][0-9]*$ && $div -le 64 ]] || { echo "--quick=D needs a number from 1 to 64" >&2; exit 2; }

source "$here/nginx_loopback.sh"
source "$here/compare_tools.sh"

# ---- programs ----------------------------------------------------------------
peers=(aria2c axel curl wget2 lftp)
install_missing nginx openssl python3 "${peers[@]}"
for prog in nginx openssl python3 /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "$prog is needed" >&2; exit 1; }
done
if [[ -z $ZEBGET ]]; then
  ZEBGET=$(readlink -f "$build")/tools/zebget/zebget
  # Configured once, brought up to date every time: never measure a stale binary.
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEBNET_BUILD_TESTS=OFF >/dev/null || exit 1
  fi
  echo "building zebget in $build" >&2
  cmake --build "$build" -j4 --target zebget >/dev/null || exit 1
fi
[[ -x $ZEBGET ]] || { echo "no zebget at $ZEBGET" >&2; exit 1; }
if [[ -z $tools ]]; then
  tools=zebget
  for p in "${peers[@]}"; do command -v "$p" >/dev/null && tools+=",$p"; done
fi
IFS=, read -r -a tool_list <<<"$tools"
IFS=, read -r -a scenario_list <<<"$scenarios"

cores=$(nproc)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
slug=$(tr 'A-Z' 'a-z' <<<"${cpu:-cpu}" | tr -cs 'a-z0-9' '-' | sed 's/^-//; s/-$//')
if [[ -z $results ]]; then
  if ((div > 1)); then
    results=${TMPDIR:-/tmp}/zebnet-compare-quick.md
  else
    results=bench/results/$(date -u +%F)-${slug}-${cores}cores.md
  fi
fi

# Sizes in MiB: the big file (S1, S5), the throttled one (S2-S4) and the small
# one that shows whether memory grows with the file.
big_mib=$((1024 / div)) mid_mib=$((256 / div)) small_mib=16
label_of() { (($1 % 1024)) && echo "${1}MiB" || echo "$(($1 / 1024))GiB"; }
big_label=$(label_of $big_mib) mid_label=$(label_of $mid_mib) small_label=$(label_of $small_mib)
interrupt_after=$(awk -v d="$div" 'BEGIN { printf "%.3g", 3 / d }')
load_start=$(cut -d' ' -f1-3 /proc/loadavg) load_max=0

# ---- work folder, files, certificate, nginx ---------------------------------
base=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && base=/dev/shm
[[ -n $base_dir ]] && base=$(readlink -f "$base_dir")
WORK=$(mktemp -d "$base/zebnet-compare.XXXXXX")
chmod 755 "$WORK"  # nginx's workers run as nobody
cleanup() {
  nginx_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "interrupted: stopping nginx, removing $WORK" >&2; exit 130' INT TERM

mkdir -p "$WORK/www" "$WORK/run"
declare -A FILE_SIZE FILE_MD5 FILE_SHA256
make_file() {  # NAME MIB
  [[ -f $WORK/www/$1 ]] && return 0
  head -c $(($2 << 20)) /dev/urandom >"$WORK/www/$1"
  FILE_SIZE[$1]=$(($2 << 20))
  FILE_MD5[$1]=$(md5sum <"$WORK/www/$1" | cut -c1-32)
}
need_tls=0
for s in "${scenario_list[@]}"; do
  case $s in
    S1) make_file big.bin $big_mib; make_file small.bin $small_mib ;;
    S1p) make_file big.bin $big_mib ;;
    S2|S3|S3s|S4|S2p) make_file mid.bin $mid_mib ;;
    S5) make_file big.bin $big_mib; need_tls=1 ;;
    S6)
      make_file big.bin $big_mib
      FILE_SHA256[big.bin]=$(sha256sum <"$WORK/www/big.bin" | cut -c1-64)
      ;;
    *) echo "unknown scenario $s" >&2; exit 2 ;;
  esac
done
chmod 644 "$WORK"/www/*

CA=""
if ((need_tls)); then
  (
    cd "$WORK" &&
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -keyout ca.key -out ca.pem -subj "/CN=zebnet bench CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout server.key -out server.csr -subj "/CN=127.0.0.1" &&
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext.cnf &&
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -out server.pem -extfile ext.cnf
  ) >/dev/null 2>&1 || { echo "openssl could not make the certificate" >&2; exit 1; }
  chmod 644 "$WORK"/*.pem "$WORK"/*.key
  CA=$WORK/ca.pem
fi
servers=(plain=0 r8m=8m fast=16m mid=4m slow=512k)
((need_tls)) && servers+=(tls=0:tls)
NGINX_CERT=$WORK/server.pem NGINX_KEY=$WORK/server.key nginx_start_servers "$WORK/www" "${servers[@]}" ||
  { cat "${NGINX_DIR:-/nonexistent}/logs/error.log" 2>/dev/null; exit 1; }
LOG=$NGINX_DIR/logs/access.log
url() { echo "http$([[ $1 == tls ]] && echo s)://127.0.0.1:${NGINX_PORTS[$1]}/$2"; }

# ---- one run -------------------------------------------------------------------
RUNS_TSV=$WORK/runs.tsv
: >"$RUNS_TSV"

# Measures the command in CMD bounded by LIMIT seconds (signal SIG at the
# limit); sets R_WALL R_CPU R_RSS R_RC.
measure() {  # LIMIT SIG
  local t0 t1 line
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$WORK/time.txt" \
    timeout --foreground -s "$2" -k 10 "$1" "${CMD[@]}" >"$WORK/tool.log" 2>&1
  R_RC=$?
  t1=$EPOCHREALTIME
  line=$(tail -1 "$WORK/time.txt")
  read -r R_USER R_SYS R_RSS <<<"$line"
  R_WALL=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  R_CPU=$(awk -v u="$R_USER" -v s="$R_SYS" 'BEGIN { printf "%.2f", u + s }')
  R_T0=$t0
}

# Bytes nginx sent since log line FROM, per server name, and when each
# server's last response ended (seconds after T0): "name=bytes@t,...";
# R_SENT is the total and R_REQS the number of requests.
log_bytes() {  # FROM T0
  local spec="" name
  for name in "${!NGINX_PORTS[@]}"; do spec+="${NGINX_PORTS[$name]}=$name "; done
  read -r R_SENT R_REQS R_MIRRORS < <(tail -n +"$(($1 + 1))" "$LOG" | awk -v spec="$spec" -v t0="$2" '
    BEGIN { n = split(spec, a, " "); for (i = 1; i <= n; i++) { split(a[i], kv, "="); nm[kv[1]] = kv[2] } }
    { b[$1] += $5; total += $5; reqs++; if ($2 - t0 > last[$1]) last[$1] = $2 - t0 }
    END {
      out = ""
      for (p in b) out = out sprintf("%s=%d@%.2f,", nm[p], b[p], last[p])
      printf "%d %d %s\n", total, reqs, (out == "" ? "-" : out)
    }')
}

# run_case SCEN SIZE_LABEL FILE N TOOL ROUND LIMIT MODE SERVER...
run_case() {
  local scen=$1 label=$2 file=$3 n=$4 tool=$5 round=$6 limit=$7 mode=$8
  shift 8
  local urls=() s
  for s in "$@"; do urls+=("$(url "$s" "$file")"); done
  local size=${FILE_SIZE[$file]} out=$WORK/run/out.bin
  rm -rf "$WORK/run" && mkdir -p "$WORK/run"
  # A digest case (S6) hands the tools the kind and the expected digest; the
  # one-pass limit reads a copy of the file made before the clock starts.
  DIGEST_KIND="" DIGEST_HEX=""
  if [[ $mode == digest-* ]]; then
    DIGEST_KIND=${mode#digest-}
    if [[ $DIGEST_KIND == md5 ]]; then DIGEST_HEX=${FILE_MD5[$file]}; else DIGEST_HEX=${FILE_SHA256[$file]}; fi
    [[ $tool == limit ]] && cp "$WORK/www/$file" "$out"
  fi
  local from status wall cpu rss
  from=$(wc -l <"$LOG")
  if [[ $mode == interrupt ]]; then
    # Interrupted (SIGINT, as Ctrl-C) after a while, then the same command
    # once more.
    tool_cmd "$tool" "$n" "$out" "${CA:+$CA}" 1 "$size" "${urls[@]}"
    measure "$interrupt_after" INT
    local w1=$R_WALL c1=$R_CPU m1=$R_RSS rc1=$R_RC t0=$R_T0
    nginx_wait_idle
    if ((rc1 == 0)); then
      wall=$w1 cpu=$c1 rss=$m1 status=ok-before-interrupt
    else
      measure "$limit" TERM
      wall=$(awk -v a="$w1" -v b="$R_WALL" 'BEGIN { printf "%.3f", a + b }')
      cpu=$(awk -v a="$c1" -v b="$R_CPU" 'BEGIN { printf "%.2f", a + b }')
      rss=$((m1 > R_RSS ? m1 : R_RSS))
      status=ok
      ((R_RC == 124)) && status=timeout
      ((R_RC != 0 && R_RC != 124)) && status=fail$R_RC
    fi
    R_T0=$t0
  else
    tool_cmd "$tool" "$n" "$out" "${CA:+$CA}" 0 "$size" "${urls[@]}"
    measure "$limit" TERM
    wall=$R_WALL cpu=$R_CPU rss=$R_RSS status=ok
    ((R_RC == 124)) && status=timeout
    ((R_RC != 0 && R_RC != 124)) && status=fail$R_RC
  fi
  nginx_wait_idle || echo "  (nginx still has connections open)" >&2
  log_bytes "$from" "$R_T0"
  local md5=bad side
  if [[ $mode == pipe ]]; then
    # The reader's verdict: the byte count (wc -c) or the digest (md5sum).
    local got want=$size
    got=$(cut -d' ' -f1 "$out" 2>/dev/null)
    [[ $tool == *-md5 ]] && want=${FILE_MD5[$file]}
    [[ -n $got && $got == "$want" ]] && md5=ok
  elif [[ -f $out ]] && [[ $(md5sum <"$out" | cut -c1-32) == "${FILE_MD5[$file]}" ]]; then
    md5=ok
  fi
  side=$(find "$WORK/run" -mindepth 1 ! -path "$out" -printf '%f,' | sed 's/,$//')
  [[ -n $side ]] || side=-
  [[ $status == ok && $md5 != ok ]] && status=wrong-file
  if [[ $status != ok ]]; then
    echo "  $tool: $status (exit $R_RC): $(tail -3 "$WORK/tool.log" | tr '\n' ' ')" >&2
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scen" "$label" "$size" "$n" \
    "$tool" "$round" "$status" "$wall" "$cpu" "$rss" "$R_SENT" "$md5" "$side" "$R_MIRRORS" "$R_REQS" >>"$RUNS_TSV"
  awk -v s="$scen" -v l="$label" -v n="$n" -v t="$tool" -v r="$round" -v st="$status" -v w="$wall" \
    -v c="$cpu" -v m="$rss" -v b="$R_SENT" -v z="$size" -v md="$md5" -v sd="$side" -v q="$R_REQS" 'BEGIN {
      printf "%-4s %-7s n=%-2d %-7s run %d: %7.2f s %8.1f MB/s %6.2f CPU s/GiB %6.1f MiB sent %.3f %4d req md5 %s%s%s\n",
        s, l, n, t, r, w, z / w / 1e6, c * 1073741824 / z, m / 1024, b / z, q, md,
        (st == "ok" ? "" : " [" st "]"), (sd == "-" ? "" : " side: " sd) }'
  rm -rf "$WORK/run"
}

# ---- cases -----------------------------------------------------------------------
# One case: SCEN|SIZE_LABEL|FILE|N|TOOLS|LIMIT|MODE|SERVERS
cases=()
have() { local t; for t in "${tool_list[@]}"; do [[ $t == "$1" ]] && return 0; done; return 1; }
pick() {  # FILTER: the chosen tools that pass it, comma-separated
  local t out=""
  for t in "${tool_list[@]}"; do "$1" "$t" && out+="$t,"; done
  echo "${out%,}"
}
any_tool() { return 0; }
multi=$(pick tool_is_multi)
resuming=$(pick tool_resumes)
mirrors=$(pick tool_takes_mirrors)
single=""
have curl && single=curl
for s in "${scenario_list[@]}"; do
  case $s in
    S1)
      for n in 5 10; do cases+=("S1|$small_label|small.bin|$n|$multi|30|normal|plain"); done
      cases+=("S1|$big_label|big.bin|1|$(pick any_tool)|60|normal|plain")
      for n in 5 10; do cases+=("S1|$big_label|big.bin|$n|$multi|60|normal|plain"); done
      ;;
    S2) cases+=("S2|$mid_label|mid.bin|10|$multi|60|normal|r8m") ;;
    S3) for n in 5 10; do cases+=("S3|$mid_label|mid.bin|$n|$mirrors|120|normal|fast mid slow"); done ;;
    S3s) for n in 5 10; do cases+=("S3s|$mid_label|mid.bin|$n|$mirrors|120|normal|slow mid fast"); done ;;
    S4) cases+=("S4|$mid_label|mid.bin|5|$resuming|60|interrupt|r8m") ;;
    S5)
      [[ -n $single ]] && cases+=("S5|$big_label|big.bin|1|$single|60|normal|tls")
      for n in 5 10; do cases+=("S5|$big_label|big.bin|$n|$multi|60|normal|tls"); done
      ;;
    S1p|S2p)
      # Streaming: the file through a pipe into its reader, against zebget
      # to a file in the same rounds; the reader held to 20 MiB/s shows the
      # memory of a consumer slower than the network (S1p only: 1 GiB at
      # 20 MiB/s is a minute a run).
      pipes=zebget-wc,zebget-md5,zebget-null
      have curl && pipes+=,curl-wc,curl-md5
      if [[ $s == S1p ]]; then
        have zebget && cases+=("S1p|$big_label|big.bin|10|zebget|60|normal|plain")
        cases+=("S1p|$big_label|big.bin|10|$pipes|60|pipe|plain")
        cases+=("S1p|$big_label|big.bin|10|zebget-slow|120|pipe|plain")
      else
        have zebget && cases+=("S2p|$mid_label|mid.bin|10|zebget|60|normal|r8m")
        cases+=("S2p|$mid_label|mid.bin|10|$pipes|120|pipe|r8m")
      fi
      ;;
    S6)
      # zebget takes a SHA-256 with --checksum; a build without that option
      # is left out of the SHA-256 rows.
      sha_multi=$(pick tool_checks_digest)
      # The help is read whole first: grep -q stops reading at its match, and
      # under pipefail the SIGPIPE that zebget then gets would read as "no".
      if have zebget && ! grep -q -- '--checksum' <<<"$("$ZEBGET" --help 2>&1 || true)"; then
        echo "zebget has no --checksum: left out of S6 with SHA-256" >&2
        sha_multi=$(sed 's/^zebget,\{0,1\}//; s/,zebget//' <<<"$sha_multi")
      fi
      for kind in md5 sha256; do
        k_multi=$([[ $kind == md5 ]] && pick tool_checks_digest || echo "$sha_multi")
        cases+=("S6|$big_label-$kind|big.bin|1|${single:+$single,}limit|60|digest-$kind|plain")
        for n in 5 10; do cases+=("S6|$big_label-$kind|big.bin|$n|$k_multi|60|digest-$kind|plain"); done
      done
      ;;
  esac
done

echo "zebget: $ZEBGET"
echo "tools: ${tool_list[*]}; scenarios: ${scenario_list[*]}; $runs runs; $cores cores ($cpu); files in $WORK"
started=$EPOCHSECONDS
for c in "${cases[@]}"; do
  IFS='|' read -r scen label file n tlist limit mode servers <<<"$c"
  IFS=, read -r -a ct <<<"$tlist"
  ((${#ct[@]})) || continue
  load_max=$(awk -v a="$load_max" '{ print ($1 > a ? $1 : a) }' /proc/loadavg)
  declare -A gave_up=()
  for ((r = 0; r < runs; r++)); do
    # Each round starts with the next tool, so none always follows the same one.
    for ((k = 0; k < ${#ct[@]}; k++)); do
      tool=${ct[$(((r + k) % ${#ct[@]}))]}
      [[ -n ${gave_up[$tool]:-} ]] && continue
      # shellcheck disable=SC2086
      run_case "$scen" "$label" "$file" "$n" "$tool" $((r + 1)) "$limit" "$mode" $servers
      # A tool that ran into the time limit is not run again in this case.
      [[ $(tail -1 "$RUNS_TSV" | cut -f7) == timeout ]] && gave_up[$tool]=1
    done
  done
  unset gave_up
done

# ---- report ----------------------------------------------------------------------
mkdir -p "$(dirname "$results")"
{
  echo "# zebget and its peers on loopback: $cores cores"
  echo
  echo "Machine: $cores cores ($cpu), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM, Linux $(uname -r)."
  echo "Files on $base ($([[ -n $base_dir ]] && echo "--dir, $(findmnt -no FSTYPE -T "$base")" || echo "tmpfs when /dev/shm")). Runs per case: $runs, interleaved round-robin."
  echo "Run on $(date -u +%F) in $(((EPOCHSECONDS - started) / 60)) min by \`bench/compare.sh -r $runs -s $scenarios$( ((div > 1)) && echo " --quick=$div")\`."
  echo "Load average (1, 5, 15 min) at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg);"
  echo "highest 1-min figure seen between cases: $load_max${LOAD_NOTE:+. ${LOAD_NOTE%.}}."
  echo
  echo "Versions: $(for t in "${tool_list[@]}" nginx; do printf '%s; ' "$(tool_version "$t")"; done)"
  echo
  cat <<'NOTES'
Notes on the peers and the set-up:

- nginx's `limit_rate` applies per request and lets the start of each response through
  unthrottled (about 2 MiB in a trial: 1 MiB ranges took 0 s at 8 MiB/s), so a tool that makes
  many short requests (aria2c's pieces, axel) can beat the nominal per-connection rate; the
  Requests column shows who does.
- Every zebget request asks for the rest of the file from its position (open-ended range) and
  the connection is closed when its segment is done, so nginx has sent what sat in the socket
  buffers by then: that is most of zebget's sent/size above 1.
- axel 2.17.11 has no CA option and fails its host name check even with the CA as OpenSSL's
  default store (SSL_CERT_FILE), so over HTTPS it runs with `-k` (no certificate check).
- wget2 1.99.1 fetches its `--chunk-size` chunks one after the other over one connection
  (access log), so it is a single stream in effect; it is left out of S4 because with `-c`
  it re-requested its chunks in a loop (590586 requests in 60 s in a trial run).
- lftp `pget -c` after SIGINT: see S4 (a wrong final file is reported as such).

NOTES
  echo
  awk -F'\t' -v cores="$cores" -v big="$big_label" -v mid="$mid_label" -v small="$small_label" \
    -v mid_mib="$mid_mib" -v interrupt_after="$interrupt_after" -f "$here/compare_report.awk" "$RUNS_TSV"
} >"$results"
echo
cat "$results"
echo
echo "written: $results"
