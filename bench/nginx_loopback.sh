# Shared helpers for the benchmark scripts: a private nginx on 127.0.0.1
# serving a folder, started and stopped by the script that sources this.
# Usage: source bench/nginx_loopback.sh; nginx_start DIR [extra server directives]; ...; nginx_stop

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
  [[ -n ${NGINX_DIR:-} && -f $NGINX_DIR/nginx.pid ]] && kill "$(cat "$NGINX_DIR/nginx.pid")" 2>/dev/null
  sleep 0.2
  [[ -n ${NGINX_DIR:-} ]] && rm -rf "$NGINX_DIR"
  NGINX_DIR=
}
