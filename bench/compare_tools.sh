# shellcheck shell=bash
# The downloaders bench/compare.sh runs, and how each is asked to fetch one
# file with N connections.  Sourced by compare.sh.
#
# tool_cmd TOOL N OUT CA RESUME SIZE URL...: sets CMD to the command line
# that fetches the URLs (mirrors of one file of SIZE bytes) into OUT over N
# connections; CA is a PEM file to trust (empty: none), RESUME 1 continues an
# interrupted download.  Tools that take a single URL get the first one.
# With DIGEST_KIND (md5 or sha256) and DIGEST_HEX set, the tool checks the
# file against that digest and fails when it differs: curl then runs as one
# stream through `tee | md5sum` (or sha256sum), and the pseudo-tool `limit`
# is md5sum / sha256sum of OUT alone, the one pass no download can beat.
#
# Every peer is run as a user would run it for speed: its own connection
# options set to N, its progress output off, its file preallocation off (the
# output is on tmpfs, where preallocating only costs time), nothing else
# tuned.

# Debian packages of the programs.
declare -gA TOOL_PACKAGE=(
  [aria2c]=aria2 [axel]=axel [curl]=curl [wget2]=wget2 [lftp]=lftp
  [nginx]=nginx [openssl]=openssl [python3]=python3
)

# Whether TOOL fetches one file from several mirrors at once.
tool_takes_mirrors() { [[ $1 == zebget || $1 == aria2c || $1 == axel ]]; }
# Whether TOOL opens more than one connection for a file.
tool_is_multi() { [[ $1 != curl ]]; }
# Whether TOOL checks a digest it is given as it downloads with N connections
# (S6); curl and the one-pass limit have rows of their own there.
tool_checks_digest() { [[ $1 == zebget || $1 == aria2c ]]; }
# Whether TOOL can be measured resuming an interrupted download: wget2 1.99.1
# with -c and --chunk-size re-requests its chunks in a loop (590586 requests
# in 60 s in a trial run, the file never closed), so it is left out there.
tool_resumes() { tool_is_multi "$1" && [[ $1 != wget2 ]]; }

tool_version() {
  case $1 in
    zebget) "$ZEBGET" --version 2>&1 | head -1 ;;
    aria2c) aria2c --version | head -1 ;;
    axel) axel --version | head -1 ;;
    curl) curl --version | head -1 | cut -d' ' -f1-3 ;;
    wget2) wget2 --version | head -1 | cut -d' ' -f1-3 ;;
    lftp) lftp --version | head -1 | sed 's/ | Copyright.*//' ;;
    limit) md5sum --version | head -1 ;;
    nginx) nginx -v 2>&1 ;;
  esac
}

# Installs the Debian packages of the missing programs (when allowed and
# possible); the peers still missing afterwards are left out.
install_missing() {
  local want=() prog
  for prog in "$@"; do
    command -v "$prog" >/dev/null || want+=("${TOOL_PACKAGE[$prog]:-$prog}")
  done
  [[ -x /usr/bin/time ]] || want+=(time)
  ((${#want[@]})) || return 0
  if ((NO_INSTALL)); then
    echo "missing (not installed, --no-install): ${want[*]}" >&2
    return 0
  fi
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  echo "installing: ${want[*]}" >&2
  "${sudo[@]}" apt-get install -y "${want[@]}" >/dev/null 2>&1 ||
    { "${sudo[@]}" apt-get update >/dev/null 2>&1 && "${sudo[@]}" apt-get install -y "${want[@]}" >/dev/null 2>&1; } ||
    echo "apt-get could not install all of: ${want[*]}" >&2
}

tool_cmd() {
  local tool=$1 n=$2 out=$3 ca=$4 resume=$5 size=$6
  shift 6
  local dir=${out%/*} name=${out##*/}
  case $tool in
    zebget)
      CMD=("$ZEBGET" -q -n "$n" -o "$out")
      [[ -n $ca ]] && CMD+=(--ca-certificate "$ca")
      [[ ${DIGEST_KIND:-} == md5 ]] && CMD+=(--md5 "$DIGEST_HEX")
      [[ ${DIGEST_KIND:-} == sha256 ]] && CMD+=(--checksum "sha256=$DIGEST_HEX")
      ((resume)) && CMD+=(-c)
      CMD+=("$@")
      ;;
    aria2c)
      # -x: connections per server, -s: pieces fetched at once, -k: the
      # smallest piece, small enough to split even the 16 MiB file N ways.
      CMD=(aria2c --no-conf -q -x "$n" -s "$n" -k 1M --file-allocation=none
        --allow-overwrite=true --auto-file-renaming=false --summary-interval=0
        -d "$dir" -o "$name")
      [[ -n $ca ]] && CMD+=(--ca-certificate="$ca")
      [[ ${DIGEST_KIND:-} == md5 ]] && CMD+=(--checksum="md5=$DIGEST_HEX")
      [[ ${DIGEST_KIND:-} == sha256 ]] && CMD+=(--checksum="sha-256=$DIGEST_HEX")
      ((resume)) && CMD+=(-c)
      CMD+=("$@")
      ;;
    axel)
      # axel has no CA option, and with the CA as OpenSSL's default store
      # (SSL_CERT_FILE) 2.17.11 still fails its host name check ("Hostname
      # verification failed", by IP and by name alike), so over https it runs
      # with -k: no verification.  It resumes from its state file by itself.
      CMD=(axel -q -n "$n" -o "$out")
      [[ -n $ca ]] && CMD+=(-k)
      CMD+=("$@")
      ;;
    curl)
      if [[ -n ${DIGEST_KIND:-} ]]; then
        # As a user checks one stream: the digest taken on the way through.
        CMD=(bash -c '[[ $(curl -sS ${3:+--cacert "$3"} "$1" | tee "$2" | '"${DIGEST_KIND}sum"' | cut -d" " -f1) == "$4" ]]'
          _ "$1" "$out" "$ca" "$DIGEST_HEX")
        return 0
      fi
      CMD=(curl -sS -o "$out")
      [[ -n $ca ]] && CMD+=(--cacert "$ca")
      ((resume)) && CMD+=(-C -)
      CMD+=("$1")
      ;;
    wget2)
      # Parallel connections for one file come from chunks fetched by
      # separate threads: N chunks of an N-th of the file.
      CMD=(wget2 --no-config -q --no-hsts --no-ocsp --tries=2 -O "$out")
      ((n > 1)) && CMD+=(--max-threads="$n" --chunk-size=$(((size + n - 1) / n)))
      [[ -n $ca ]] && CMD+=(--ca-certificate="$ca")
      ((resume)) && CMD+=(-c)
      CMD+=("$1")
      ;;
    zebget-null)
      # The engine's streaming without a pipe: standard output on /dev/null;
      # the verdict is the byte count zebget reports.
      CMD=(bash -c 'set -o pipefail; "$1" -n "$2" -o - ${5:+--ca-certificate "$5"} "$3" 2>&1 >/dev/null |
        sed -n "s/^zebget: wrote \([0-9]*\) bytes.*/\1/p" >"$4"' _ "$ZEBGET" "$n" "$1" "$out" "$ca")
      ;;
    zebget-wc|zebget-md5|zebget-slow|curl-wc|curl-md5)
      # Streaming (-o - and curl's standard output) into a reader whose
      # verdict goes to $out: the byte count, or the MD5 digest.  zebget-slow
      # reads at 20 MiB/s at most.  The pipeline's CPU is the tool's and the
      # reader's; its peak RSS is the largest process's (the tool's).
      local source reader
      case $tool in
        zebget-*) source='"$1" -q -n "$2" -o - ${5:+--ca-certificate "$5"} "$3"' ;;
        curl-*) source='curl -sS ${5:+--cacert "$5"} "$3"' ;;
      esac
      case $tool in
        *-md5) reader='md5sum' ;;
        *-slow) reader='python3 -c "$6" | wc -c' ;;
        *) reader='wc -c' ;;
      esac
      CMD=(bash -c "set -o pipefail; $source | $reader >\"\$4\"" _ "$ZEBGET" "$n" "$1" "$out" "$ca"
        'import sys, time
src, dst, t0, done = sys.stdin.buffer, sys.stdout.buffer, time.monotonic(), 0
while True:
    chunk = src.read1(1 << 20)
    if not chunk:
        break
    dst.write(chunk)
    done += len(chunk)
    ahead = done / (20 << 20) - (time.monotonic() - t0)
    if ahead > 0:
        time.sleep(ahead)')
      ;;
    limit)
      CMD=(bash -c '[[ $('"${DIGEST_KIND}sum"' <"$1" | cut -d" " -f1) == "$2" ]]' _ "$out" "$DIGEST_HEX")
      ;;
    lftp)
      local script="set cmd:fail-exit yes; set net:max-retries 2; set xfer:clobber on;"
      [[ -n $ca ]] && script+=" set ssl:ca-file $ca;"
      script+=" pget -n $n$( ((resume)) && echo ' -c') '$1' -o '$out'"
      CMD=(lftp -c "$script")
      ;;
    *)
      echo "unknown tool $tool" >&2
      return 1
      ;;
  esac
}
