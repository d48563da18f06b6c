# shellcheck shell=bash
# An emulated wide-area link for bench/wan.sh: two network namespaces joined
# by a delaying, lossy wire, with nginx in the server namespace.  Sourced.
#
#   server ns:  tap  --  vde_switch --hub  --  wirefilter -d DELAY+JITTER  --  tap  :client ns
#
# This kernel offers no netem qdisc, so the delay is vde's wirefilter (it
# keeps packets in order: jitter never reorders).  Loss is an nftables rule
# on the input hook of each namespace: packets arriving from a tap are real
# wire-sized frames, whereas a drop on output would hit segmentation-offload
# super-packets that TCP merely sends again locally.  Congestion control is
# reno, the loss-based one a child namespace may pick here (cubic is not in
# the host's allowed list).  The emulator starts dropping on its own above
# roughly 15-40 MB/s, which shows as server retransmits at 0 % loss, so the
# scenarios stay below that.
#
# Addresses 10.229.ID.1 (server) and .2 (client) exist only inside the two
# namespaces; nothing is routed off the machine.  Every daemon runs under
# timeout(1) (WAN_LIFE seconds) in a process group whose id is recorded, and
# wan_link_down stops exactly those groups.

WAN_DIR=${WAN_DIR:-/tmp/zebnet-wan}
WAN_DATA=${WAN_DATA:-/dev/shm/zebnet-wan}
WAN_LIFE=${WAN_LIFE:-5400}

# wan_vars ID: the names of link ID.
wan_vars() {
  L_ID=$1
  L_NS_S=zbwan$1s L_NS_C=zbwan$1c
  L_IP_S=10.229.$1.1 L_IP_C=10.229.$1.2
  L_TAP_S=zbwS$1 L_TAP_C=zbwC$1
  L_ST=$WAN_DIR/link$1
  L_HTTP=28080 L_HTTPS=28443 L_H2=28444
  L_OUT=$WAN_DATA/cli$1
}
ns_s() { ip netns exec "$L_NS_S" "$@"; }
ns_c() { ip netns exec "$L_NS_C" "$@"; }

# Starts CMD... in namespace NS as a new process group, bounded by WAN_LIFE,
# its group id in FILE.  stdin is a bounded sleep for the daemons that end
# when their input does.
wan_daemon() {  # NS FILE LOG CMD...
  local ns=$1 pidfile=$2 log=$3; shift 3
  ip netns exec "$ns" setsid -f sh -c 'echo $$ > "$0"; sleep '$((WAN_LIFE + 60))' | exec timeout --foreground '"$WAN_LIFE"' "$@"' \
    "$pidfile" "$@" </dev/null >"$log" 2>&1
}

wan_stop_group() {  # FILE
  [[ -s $1 ]] || return 0
  local pg
  pg=$(cat "$1")
  kill -- "-$pg" 2>/dev/null
  for _ in $(seq 30); do kill -0 -- "-$pg" 2>/dev/null || break; sleep 0.1; done
  kill -0 -- "-$pg" 2>/dev/null && kill -9 -- "-$pg" 2>/dev/null
  rm -f "$1"
}

# wan_link_set ONE_WAY_MS JITTER_MS LOSS_PCT: (re)starts the wire of the
# current link with these figures (each way; RTT = 2 x ONE_WAY_MS).
wan_link_set() {
  local d=$1 j=$2 loss=$3 darg=()
  wan_stop_group "$L_ST/wire.pgid"
  ns_c ip link del "$L_TAP_C" 2>/dev/null
  if [[ $d != 0 ]]; then
    if [[ $j != 0 ]]; then darg=(-d "$d+$j"); else darg=(-d "$d"); fi
  fi
  wan_daemon "$L_NS_C" "$L_ST/wire.pgid" "$L_ST/wire.log" \
    wirefilter -v "$L_ST/vde.ctl:tap://$L_TAP_C" "${darg[@]}"
  for _ in $(seq 50); do ns_c ip link show "$L_TAP_C" >/dev/null 2>&1 && break; sleep 0.1; done
  ns_c ip addr add "$L_IP_C/24" dev "$L_TAP_C"
  ns_c ip link set "$L_TAP_C" txqueuelen 10000 up
  local ms mc
  ms=$(ns_s cat "/sys/class/net/$L_TAP_S/address")
  mc=$(ns_c cat "/sys/class/net/$L_TAP_C/address")
  ns_s ip neigh replace "$L_IP_C" lladdr "$mc" dev "$L_TAP_S" nud permanent
  ns_c ip neigh replace "$L_IP_S" lladdr "$ms" dev "$L_TAP_C" nud permanent
  local side dev
  for side in s c; do
    "ns_$side" nft delete table inet zbwanloss 2>/dev/null
    [[ $loss == 0 ]] && continue
    dev=$L_TAP_S; [[ $side == c ]] && dev=$L_TAP_C
    "ns_$side" nft -f - <<NFT
table inet zbwanloss {
  chain in { type filter hook input priority 0; iifname "$dev" numgen random mod 100 < $loss counter drop; }
}
NFT
  done
  L_LINK="RTT $((2 * d)) ms, jitter +/-$j ms each way, loss $loss % each way"
}

# wan_link_up ID CERT KEY: namespaces, switch, wire (no delay yet) and nginx
# serving $WAN_DATA/www: /free/ unthrottled, /lim/ at 4 MiB/s per request;
# http on L_HTTP, https (HTTP/1.1) on L_HTTPS, https with HTTP/2 on L_H2.
wan_link_up() {
  wan_vars "$1"
  local cert=$2 key=$3
  mkdir -p "$L_ST/logs" "$L_ST/tmp" "$L_OUT"
  ip netns add "$L_NS_S" && ip netns add "$L_NS_C" || return 1
  local ns
  for ns in "$L_NS_S" "$L_NS_C"; do
    ip netns exec "$ns" ip link set lo up
    ip netns exec "$ns" sysctl -qw net.ipv4.tcp_congestion_control="${WAN_CC:-reno}"
    # The wire is unix datagram sockets: the default queue of 10 drops.
    ip netns exec "$ns" sysctl -qw net.unix.max_dgram_qlen=4096
  done
  rm -rf "$L_ST/vde.ctl"
  wan_daemon "$L_NS_S" "$L_ST/switch.pgid" "$L_ST/switch.log" \
    vde_switch --hub --tap "$L_TAP_S" --sock "$L_ST/vde.ctl"
  for _ in $(seq 50); do
    [[ -S $L_ST/vde.ctl/ctl ]] && ns_s ip link show "$L_TAP_S" >/dev/null 2>&1 && break
    sleep 0.1
  done
  ns_s ip addr add "$L_IP_S/24" dev "$L_TAP_S"
  ns_s ip link set "$L_TAP_S" txqueuelen 10000 up
  wan_link_set 0 0 0
  cat >"$L_ST/nginx.conf" <<CONF
worker_processes 4;
pid $L_ST/nginx.pid;
error_log $L_ST/logs/error.log warn;
events { worker_connections 1024; }
http {
  client_body_temp_path $L_ST/tmp/body;
  proxy_temp_path $L_ST/tmp/proxy;
  fastcgi_temp_path $L_ST/tmp/fcgi;
  uwsgi_temp_path $L_ST/tmp/uwsgi;
  scgi_temp_path $L_ST/tmp/scgi;
  default_type application/octet-stream;
  log_format wan '\$msec c=\$connection n=\$connection_requests \$server_port "\$request" \$status range="\$http_range" body=\$body_bytes_sent sent=\$bytes_sent rt=\$request_time';
  access_log $L_ST/logs/access.log wan;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30;
  keepalive_requests 10000;
  server {
    listen $L_IP_S:$L_HTTP;
    listen $L_IP_S:$L_HTTPS ssl;
    listen $L_IP_S:$L_H2 ssl http2;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    # As most deployed servers do: a client may resume a TLS session.
    ssl_session_cache shared:resume:10m;
    location /lim/  { alias $WAN_DATA/www/; limit_rate 4m; }
    location /free/ { alias $WAN_DATA/www/; }
  }
}
CONF
  wan_daemon "$L_NS_S" "$L_ST/nginx.pgid" "$L_ST/nginx.log" \
    nginx -p "$L_ST" -c "$L_ST/nginx.conf" -g "daemon off;"
  for _ in $(seq 50); do ns_s ss -ltn | grep -q ":$L_HTTP " && return 0; sleep 0.1; done
  echo "nginx did not start on link $1" >&2
  cat "$L_ST/nginx.log" "$L_ST/logs/error.log" >&2 2>/dev/null
  return 1
}

# wan_link_down ID: stops the link's daemons by their recorded groups and
# removes its namespaces and client files.
wan_link_down() {
  wan_vars "$1"
  local f
  for f in nginx wire switch; do wan_stop_group "$L_ST/$f.pgid"; done
  ip netns del "$L_NS_C" 2>/dev/null
  ip netns del "$L_NS_S" 2>/dev/null
  rm -rf "$L_ST/vde.ctl" "$L_OUT"
}

# The server namespace's TCP counters: "RetransSegs OutSegs".
wan_tcp_counters() {
  ns_s cat /proc/net/snmp | awk '/^Tcp:/ { n++; if (n == 1) { for (i = 1; i <= NF; i++) h[$i] = i }
    else print $h["RetransSegs"], $h["OutSegs"] }'
}
