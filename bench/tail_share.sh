#!/usr/bin/env bash
# zebget over mirrors of different speed, with and without tail sharing: time,
# transfer span at the mirrors, bytes each mirror served and bytes served /
# file size, one line per run.
#
#   bench/tail_share.sh [-r RUNS] [-n CONNS,...] [--zebget PATH] [--size MIB]
#                       [--rates FAST,MID,SLOW] [--modes on,off] [--orders fast,slow]
#
# Defaults: 3 runs, 10 and 5 connections, 256 MiB, nginx per-connection
# limit_rate 16m, 4m and 512k, both modes, fast mirror first and slow first.
# A single mirror can be given as --rates 8m (no order then; S2), or 0 for an
# unthrottled one (S1 with --size 1024).  Every run is bounded by timeout(1).
# TAIL_SHARE_LOGS=DIR keeps each run's nginx access log there.
set -uo pipefail
here=$(dirname "$(readlink -f "$0")")
cd "$here/.."

runs=3 conns=10,5 zebget=build/rel/tools/zebget/zebget size=256
rates=16m,4m,512k modes=on,off orders=fast,slow limit=${TAIL_SHARE_TIMEOUT:-120}
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -n) conns=$2; shift 2 ;;
    --zebget) zebget=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --rates) rates=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --orders) orders=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
zebget=$(readlink -f "$zebget")
[[ -x $zebget ]] || { echo "no zebget at $zebget" >&2; exit 1; }

source "$here/nginx_loopback.sh"
work=$(mktemp -d "${TMPDIR_BENCH:-/dev/shm}/zebnet-tail.XXXXXX")
cleanup() { nginx_stop; rm -rf "$work"; }
trap cleanup EXIT INT TERM

chmod 755 "$work"
mkdir -p "$work/www" "$work/out"
head -c $((size * 1048576)) /dev/urandom > "$work/www/f.bin"
chmod 644 "$work/www/f.bin"
want=$(md5sum < "$work/www/f.bin" | cut -d' ' -f1)
total=$((size * 1048576))

IFS=, read -ra rate_list <<< "$rates"
specs=() names=()
for i in "${!rate_list[@]}"; do specs+=("m$i=${rate_list[$i]}"); names+=("m$i"); done
nginx_start_servers "$work/www" "${specs[@]}" || exit 1

printf '%-6s %-5s %-4s %-3s %8s %6s %6s  %s\n' order mode conn run seconds span served "bytes per mirror (${rates})"
IFS=, read -ra conn_list <<< "$conns"
IFS=, read -ra mode_list <<< "$modes"
IFS=, read -ra order_list <<< "$orders"
((${#names[@]} == 1)) && order_list=(fast)
for order in "${order_list[@]}"; do
  urls=()
  for name in "${names[@]}"; do urls+=("http://127.0.0.1:${NGINX_PORTS[$name]}/f.bin"); done
  if [[ $order == slow ]]; then
    rev=(); for ((i = ${#urls[@]} - 1; i >= 0; --i)); do rev+=("${urls[$i]}"); done; urls=("${rev[@]}")
  fi
  for n in "${conn_list[@]}"; do
    for ((r = 1; r <= runs; ++r)); do
      for mode in "${mode_list[@]}"; do
        extra=(); [[ $mode == off ]] && extra=(--no-tail-sharing)
        rm -f "$work/out/f.bin"
        : > "$NGINX_DIR/logs/access.log"
        t0=$(date +%s.%N)
        timeout "$limit" "$zebget" -q --force -n "$n" "${extra[@]}" -o "$work/out/f.bin" "${urls[@]}"
        rc=$?
        t1=$(date +%s.%N)
        nginx_wait_idle
        got=$(md5sum < "$work/out/f.bin" 2>/dev/null | cut -d' ' -f1)
        [[ $rc == 0 && $got == "$want" ]] && status="" || status=" FAILED(rc=$rc)"
        per=""
        sum=0
        for name in "${names[@]}"; do
          b=$(awk -v p="${NGINX_PORTS[$name]}" '$1 == p { s += $5 } END { printf "%d", s }' "$NGINX_DIR/logs/access.log")
          per+=" $name=$(awk -v b="$b" 'BEGIN { printf "%.1fMiB", b / 1048576 }')"
          sum=$((sum + b))
        done
        reqs=$(wc -l < "$NGINX_DIR/logs/access.log")
        # From the first request's arrival to the last one's end at the
        # mirrors: the transfer alone, without zebget's start and its polling
        # of the job state (every 100 ms) at the end.
        span=$(awk '{ s = $2 - $3; if (first == "" || s < first) first = s; if ($2 > last) last = $2 }
                    END { printf "%.2f", last - first }' "$NGINX_DIR/logs/access.log")
        [[ -n ${TAIL_SHARE_LOGS:-} ]] && mkdir -p "$TAIL_SHARE_LOGS" &&
          cp "$NGINX_DIR/logs/access.log" "$TAIL_SHARE_LOGS/$order-$mode-$n-$r.log"
        printf '%-6s %-5s %-4s %-3s %8.2f %6.2f %6.3f %s requests=%s%s\n' "$order" "$mode" "$n" "$r" \
          "$(echo "$t1 - $t0" | bc)" "$span" "$(echo "scale=4; $sum / $total" | bc)" "$per" "$reqs" "$status"
      done
    done
  done
done
