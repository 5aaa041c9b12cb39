#!/usr/bin/env bash
# Checks the statically linked library set through a probe linked like quillrake: it is self-contained,
# its libcurl has exactly the features the program needs, and HTTPS with certificate checks works with the
# static OpenSSL.
#
# Usage: tests/static/static_libraries.sh path/to/qr_static_probe
set -euo pipefail
probe=$(realpath "${1:?usage: $0 path/to/qr_static_probe}")
here=$(dirname "$0")
passed=0
failed=0
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}

if bash "$here/self_contained.sh" "$probe"; then pass "the probe is self-contained"; else fail "the probe is not self-contained"; fi
if "$probe" features; then pass "libcurl features"; else fail "libcurl features"; fi

work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

cert() { # name subject [issuer]
  local ext=$work/$1.ext
  if [[ -z ${3:-} ]]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.crt" \
      -days 2 -subj "$2" 2>/dev/null
  else
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$ext"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" \
      -subj "$2" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -CAcreateserial -out "$1.crt" -days 2 \
      -extfile "$ext" 2>/dev/null
  fi
}
cert ca /CN=quillrake-test-ca
cert other-ca /CN=quillrake-other-ca
cert server /CN=127.0.0.1 ca
mkdir www
echo "hello over tls" >www/hello.txt

python3 - "$work" >port 2>server.log <<'EOF' &
import http.server, os, ssl, sys
work = sys.argv[1]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(work, "server.crt"), os.path.join(work, "server.key"))
handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=os.path.join(work, "www"))
httpd = http.server.HTTPServer(("127.0.0.1", 0), handler)
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
EOF
server_pid=$!
# Until it has printed its port, or has ended without: however long a busy machine makes that take.
until [[ -s port ]] || ! kill -0 "$server_pid" 2>/dev/null; do
  sleep 0.1
done
port=$(cat port)
[[ -n $port ]] || {
  cat server.log >&2
  fail "test HTTPS server did not start"
  exit 1
}

url="https://127.0.0.1:$port/hello.txt"
if body=$("$probe" fetch "$url" ca.crt) && [[ $body == "hello over tls" ]]; then
  pass "HTTPS fetch trusting the test CA"
else
  fail "HTTPS fetch trusting the test CA: '${body:-}'"
fi
if "$probe" fetch "$url" other-ca.crt >/dev/null 2>err; then
  fail "HTTPS fetch succeeded although the server's CA is not trusted"
elif grep -qi 'certificate' err; then
  pass "an untrusted server certificate is refused"
else
  fail "untrusted server certificate: unexpected error $(cat err)"
fi

echo "$(basename "$0" .sh): $passed passed, $failed failed"
((failed == 0))
