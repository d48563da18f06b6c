#!/usr/bin/env bash
# Checks what users get: installs zebnet into a temporary prefix with
# `cmake --install`, builds the examples against it with CMake (find_package) and
# with make (pkg-config, shared and static), runs them against a local server, then
# builds the Debian package, installs it with apt-get, runs the installed
# `zebget --version` and purges the package again.
#
#   scripts/check_install.sh [BUILD_DIR]      (default: build-install)
#   ZEBNET_INSTALL_FROM=DIR  install what the configured and built tree DIR holds
#                            instead of a Release build of its own (the test
#                            command passes its normal build: no second compile)
#
# Needs cmake, a C compiler, make, pkg-config, and for the last part dpkg, apt-get and
# root (or sudo). python3 serves the test file; without it the run is skipped.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$src/build-install}
work=$(mktemp -d "${TMPDIR:-/tmp}/zebnet-install-check-XXXXXX")
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'check_install: FAILED: %s\n' "$*" >&2; exit 1; }
jobs=$(nproc 2>/dev/null || echo 2)

if [[ -n ${ZEBNET_INSTALL_FROM:-} ]]; then
  build=$(cd "$ZEBNET_INSTALL_FROM" && pwd)
  step "build ($build, as built)"
  cmake --build "$build" -j "$jobs" --target zebnet zebnet_static zebget >/dev/null
else
  step "build ($build)"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEBNET_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
fi

step "cmake --install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^libdir=${prefix}\///p' "$build/zebnet.pc")
for f in "$libdir/libzebnet.so" "$libdir/libzebnet.so.1" "$libdir/libzebnet.so.1.0.0" \
  "$libdir/libzebnet.a" include/zebnet.h "$libdir/pkgconfig/zebnet.pc" \
  "$libdir/cmake/zebnet/zebnetConfig.cmake" "$libdir/cmake/zebnet/zebnetConfigVersion.cmake" \
  bin/zebget share/man/man1/zebget.1 share/bash-completion/completions/zebget \
  share/zsh/site-functions/_zebget; do
  [[ -e $prefix/$f ]] || fail "missing $f"
  echo "  $f"
done
[[ -L $prefix/$libdir/libzebnet.so && -L $prefix/$libdir/libzebnet.so.1 ]] ||
  fail "the SONAME links are not symbolic links"
soname=$(objdump -p "$prefix/$libdir/libzebnet.so.1.0.0" | awk '/SONAME/ {print $2}')
[[ $soname == libzebnet.so.1 ]] || fail "SONAME is '$soname'"
"$prefix/bin/zebget" --version

step "examples with CMake (find_package(zebnet))"
cmake -S "$src/examples" -B "$work/ex-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/ex-cmake" >/dev/null
echo "  built $work/ex-cmake/simple_download"

step "examples with make (pkg-config, shared and static)"
cp -r "$src/examples" "$work/ex-make"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
echo "  pkg-config: $(pkg-config --cflags --libs zebnet)"
make -s -C "$work/ex-make" >/dev/null
echo "  built simple_download and simple_download_static"

step "the README's C example, built as the README says"
awk '/^## Using the library from C/ {on = 1} on && /^```c$/ {code = 1; next}
     code && /^```$/ {exit} code' "$src/README.md" >"$work/readme_demo.c"
[[ -s $work/readme_demo.c ]] || fail "no C example in the README"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
cc -Wall -Wextra -Werror "$work/readme_demo.c" $(pkg-config --cflags --libs zebnet) \
  -o "$work/readme_demo"
# Without arguments it must say how to call it and fail, not report a job.
if usage=$(LD_LIBRARY_PATH=$prefix/$libdir "$work/readme_demo" 2>&1); then
  fail "the README's example succeeds without arguments: $usage"
fi
[[ $usage == usage:* ]] || fail "the README's example without arguments printed: $usage"
echo "  without arguments: $usage"

step "run the examples against a local server"
if command -v python3 >/dev/null; then
  head -c $((3 << 20)) /dev/urandom >"$work/file.bin"
  # A small HTTP/1.1 file server with single-range support, enough for the example.
  cat >"$work/serve.py" <<'PY'
import http.server, os, re, sys
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def handle(self):
        try: super().handle()
        except OSError: pass  # a client that closes a connection it no longer needs
    def do_GET(self):
        path = os.path.join(root, os.path.basename(self.path))
        if not os.path.isfile(path):
            self.send_error(404); return
        size = os.path.getsize(path)
        start, end = 0, size - 1
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            start = int(m.group(1)); end = int(m.group(2)) if m.group(2) else size - 1
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start); left = end - start + 1
            while left > 0:
                chunk = f.read(min(left, 65536))
                if not chunk: break
                self.wfile.write(chunk)
                left -= len(chunk)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  coproc SERVER { exec python3 "$work/serve.py" "$work"; }
  server_pid=$SERVER_PID
  read -r port <&"${SERVER[0]}"
  url=http://127.0.0.1:$port/file.bin
  want=$(md5sum <"$work/file.bin" | cut -d' ' -f1)
  for exe in "$work/ex-cmake/simple_download" "$work/ex-make/simple_download" \
    "$work/ex-make/simple_download_static"; do
    rm -f "$work/out.bin"
    said=$(LD_LIBRARY_PATH=$prefix/$libdir "$exe" "$url" "$work/out.bin")
    echo "$said" | sed 's/^/  /'
    [[ $(md5sum <"$work/out.bin" | cut -d' ' -f1) == "$want" ]] || fail "$exe: wrong content"
    # The outcome in words and the mirror's figures, not the raw summary.
    grep -q "^saved $work/out.bin: $((3 << 20)) bytes$" <<<"$said" || fail "$exe: no outcome line"
    grep -Eq "^mirror 1: [0-9]+ bytes, HTTP status 20[06], 0 failures$" <<<"$said" ||
      fail "$exe: no figures for mirror 1"
    if grep -q -- " -- M" <<<"$said"; then fail "$exe: prints the raw summary"; fi
  done
  rm -f "$work/out.bin"
  said=$(LD_LIBRARY_PATH=$prefix/$libdir "$work/readme_demo" "$work/out.bin" "$url")
  [[ $said == "saved $work/out.bin" ]] || fail "the README's example printed: $said"
  cmp -s "$work/out.bin" "$work/file.bin" || fail "the README's example: wrong content"
  echo "  the README's example: $said"
  rm -f "$work/out.bin"
  "$prefix/bin/zebget" -q --md5 "$want" -o "$work/out.bin" "$url" || fail "installed zebget"
  echo "  installed zebget fetched and verified the file"
  kill "$server_pid" && server_pid=
else
  echo "  python3 not found: skipped"
fi

step "cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/zebnet_*.deb | head -n 1)
echo "  $deb"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
echo "$contents" | grep -E 'zebget|libzebnet|zebnet\.(h|pc)|zebnetConfig\.cmake$' | sed 's/^/  /'
for f in ./usr/bin/zebget ./usr/share/man/man1/zebget.1 \
  ./usr/share/bash-completion/completions/zebget ./usr/share/zsh/site-functions/_zebget; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done

step "apt-get install, zebget --version, apt-get purge"
sudo=
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "  not root and no sudo: skipped"; exit 0; }
  sudo=sudo
fi
$sudo apt-get install -y "$deb" >/dev/null
installed=$(command -v zebget)
[[ $installed == /usr/bin/zebget ]] || fail "zebget installed as '$installed'"
for f in /usr/share/man/man1/zebget.1 /usr/share/bash-completion/completions/zebget \
  /usr/share/zsh/site-functions/_zebget; do
  [[ -e $f ]] || fail "the package did not install $f"
done
/usr/bin/zebget --version
unset PKG_CONFIG_PATH
echo "  pkg-config finds zebnet $(pkg-config --modversion zebnet)"
$sudo apt-get purge -y zebnet >/dev/null
[[ ! -e /usr/bin/zebget ]] || fail "the package was not purged"
echo "  purged"

step "all install checks passed"
