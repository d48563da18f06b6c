# Shared helpers for the benchmark scripts: a private nginx on 127.0.0.1
# serving a folder, started and stopped by the script that sources this.
# Usage: source bench/nginx_loopback.sh; nginx_start DIR [extra server directives]; ...; nginx_stop
#    or: nginx_start_servers DIR NAME=RATE[:tls]...; ...; nginx_stop

nginx_bin() { command -v nginx || echo /usr/sbin/nginx; }

free_port() {
  python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

# nginx_start ROOT [PORT_DIRECTIVES...]: starts nginx serving ROOT on a free
# port; sets NGINX_PORT and NGINX_DIR.  Extra arguments are added inside the
# server block (limit_rate, ssl, ...).
nginx_start() {
  local root=$1; shift
  NGINX_DIR=$(mktemp -d /tmp/zebnet-bench-nginx.XXXXXX)
  NGINX_PORT=${NGINX_PORT_WANTED:-$(free_port)}
  mkdir -p "$NGINX_DIR/logs" "$NGINX_DIR/tmp"
  cat > "$NGINX_DIR/nginx.conf" <<CONF
worker_processes 2;
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log $NGINX_DIR/logs/access.log;
  client_body_temp_path $NGINX_DIR/tmp;
  proxy_temp_path $NGINX_DIR/tmp;
  fastcgi_temp_path $NGINX_DIR/tmp;
  uwsgi_temp_path $NGINX_DIR/tmp;
  scgi_temp_path $NGINX_DIR/tmp;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$NGINX_PORT ${NGINX_LISTEN_OPTS:-};
    root $root;
    $*
  }
}
CONF
  "$(nginx_bin)" -c "$NGINX_DIR/nginx.conf" -p "$NGINX_DIR" -e "$NGINX_DIR/logs/error.log"
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/$NGINX_PORT) 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  return 1
}

nginx_stop() {
  if [[ -n ${NGINX_DIR:-} && -f $NGINX_DIR/nginx.pid ]]; then
    local pid
    pid=$(cat "$NGINX_DIR/nginx.pid")
    kill "$pid" 2>/dev/null
    # The master removes its pid file once its workers have gone.
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  [[ -n ${NGINX_DIR:-} ]] && rm -rf "$NGINX_DIR"
  NGINX_DIR=
  return 0
}

# nginx_start_servers ROOT SPEC...: one nginx serving ROOT from a server block
# per SPEC, each on a free port of its own, plus a status port.  A SPEC is
# NAME=RATE or NAME=RATE:tls, RATE being nginx's per-connection limit_rate
# (8m, 512k; 0 for none); tls blocks use NGINX_CERT and NGINX_KEY.  Sets
# NGINX_DIR, NGINX_PORTS[NAME] and NGINX_STATUS_PORT.  Every request leaves a
# line in $NGINX_DIR/logs/access.log:
#   port end_time(s.ms) request_time status bytes_sent "Range" "request line"
# Workers: NGINX_WORKERS (default auto, one per core); reuseport spreads the
# connections over them.
declare -gA NGINX_PORTS=()
nginx_start_servers() {
  local root=$1; shift
  NGINX_DIR=$(mktemp -d /tmp/zebnet-bench-nginx.XXXXXX)
  mkdir -p "$NGINX_DIR/logs" "$NGINX_DIR/tmp"
  NGINX_STATUS_PORT=$(free_port)
  local servers="" spec name rate tls port
  for spec in "$@"; do
    name=${spec%%=*} rate=${spec#*=} tls=""
    [[ $rate == *:tls ]] && { tls=1; rate=${rate%:tls}; }
    port=$(free_port)
    NGINX_PORTS[$name]=$port
    servers+="
  server {
    listen 127.0.0.1:$port${tls:+ ssl} reuseport;
    root $root;
    limit_rate $rate;"
    [[ -n $tls ]] && servers+="
    ssl_certificate $NGINX_CERT;
    ssl_certificate_key $NGINX_KEY;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:bench:1m;"
    servers+="
  }"
  done
  cat > "$NGINX_DIR/nginx.conf" <<CONF
worker_processes ${NGINX_WORKERS:-auto};
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/logs/error.log warn;
events { worker_connections 1024; }
http {
  log_format bench '\$server_port \$msec \$request_time \$status \$bytes_sent "\$http_range" "\$request"';
  access_log $NGINX_DIR/logs/access.log bench;
  client_body_temp_path $NGINX_DIR/tmp;
  proxy_temp_path $NGINX_DIR/tmp;
  fastcgi_temp_path $NGINX_DIR/tmp;
  uwsgi_temp_path $NGINX_DIR/tmp;
  scgi_temp_path $NGINX_DIR/tmp;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  $servers
  server {
    listen 127.0.0.1:$NGINX_STATUS_PORT;
    access_log off;
    location / { stub_status; }
  }
}
CONF
  : > "$NGINX_DIR/logs/access.log"
  "$(nginx_bin)" -c "$NGINX_DIR/nginx.conf" -p "$NGINX_DIR" -e "$NGINX_DIR/logs/error.log" || return 1
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/$NGINX_STATUS_PORT) 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  return 1
}

# Open client connections (the status request itself not counted).
nginx_active() {
  local n
  n=$(curl -s --max-time 2 "http://127.0.0.1:$NGINX_STATUS_PORT/" | awk '/^Active/ { print $3 }')
  [[ -n $n ]] || return 1
  echo $((n - 1))
}

# Waits (up to 10 s) until every client connection is closed, so that every
# request of a finished run is in the access log.
nginx_wait_idle() {
  local n
  for _ in $(seq 100); do
    n=$(nginx_active) && ((n <= 0)) && return 0
    sleep 0.1
  done
  return 1
}
