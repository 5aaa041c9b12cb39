#!/usr/bin/env python3
"""A fake internet for end-to-end tests of quillrake.

An HTTP proxy on 127.0.0.1 that answers CONNECT for the real registry host names, terminates TLS itself with a
certificate signed by a throw-away test CA, and serves scripted or recorded documents. No request ever leaves
the machine. Standard library only; certificates are made with the `openssl` command.

Usage:
  fake_internet.py --cert-dir DIR --state-dir DIR [--scenario FILE]... [--extra-host NAME]...

When ready it prints its port on one line of standard output. It stops on SIGTERM, or when its standard input
reaches end of file (so it dies with the test process that holds the other end of that pipe).

Besides CONNECT it answers plain HTTP: absolute-form requests ("GET http://host/path", as a forward proxy) and
origin-form requests sent to it directly (the host taken from the Host header, e.g. "localhost").

Scenario files (JSON):
  {
    "documents": "dir" or ["dir", ...],   # optional: <dir>/<host>/<path> files, see below
    "encoding": "gzip",                   # optional: the default "encoding" of this file's routes and documents
    "routes": [
      {
        "host": "crates.io",              # host name, case-insensitive, port ignored
        "path": "/api/v1/crates/serde",   # request target; include "?query" to match one query exactly
        "any_query": false,               # true: "path" (without query) matches whatever query is sent
        "method": "GET",                  # HEAD requests match GET routes and get no body
        "status": 200, "reason": "OK",    # reason defaults to the standard phrase
        "headers": {"Content-Type": "application/json"} or [["Name", "value"], ...],
        "body": "text" | "body_base64": "..." | "body_file": "file" | "json": <any JSON value>,
        "delay": 0.0,                     # seconds to wait before answering
        "gate": "name",                   # wait until the file <state-dir>/gates/<name> exists
        "times": 1,                       # how often it may be served (absent: unlimited)
        "chunked": false,                 # send the body with Transfer-Encoding: chunked
        "content_length": 123,            # declared Content-Length; when it lies, the real body is sent and
                                          # the connection closed
        "encoding": "gzip",               # "gzip" or "deflate": the body goes out compressed, with
                                          # Content-Encoding, when the request's Accept-Encoding takes it
        "padding": 0,                     # this many spaces appended to the body (before compression): a large
                                          # document, or with "encoding" a compression bomb
        "close": false,                   # close the connection after this answer
        "drop": false,                    # close the connection without answering
        "name": "label for the log"
      }
    ]
  }
Relative file names are relative to the scenario file's directory. Routes are tried in order; the first one that
matches and is not used up answers. When every matching route is used up the answer is 410 "route exhausted";
a request that matches no route and no document gets 404.

Document layout: the request /a/b for host h is served from <dir>/h/a/b (with "?query" appended to the file
name when the request has one); when that is a directory, from its file ".body". Status 200. Documents take the
"encoding" of the scenario file that names their directory.

Request log (<state-dir>/requests.jsonl), one JSON object per line:
  {"event": "connect", "conn", "host", "port", "ok", "sni", "tls", "alpn", "error", "time", "t"}
  {"event": "arrived", "seq", "conn", "host", "method", "target", "in_flight", "in_flight_host", "time", "t"}
  {"event": "request", "seq", "conn", "conn_request", "scheme", "host", "port", "method", "target", "path",
   "query", "version", "headers": [[name, value], ...], "status", "route", "exhausted", "encoding",
   "body_bytes", "in_flight", "in_flight_host", "time", "t"}
"encoding" is the Content-Encoding the answer was sent with (null for none); "body_bytes" the length of the body
as sent.
The "request" line is written just before the answer is sent, so a client that has read an answer always finds
its line. "in_flight" counts requests received and not yet fully answered, this one included.
"""

import argparse
import base64
import hashlib
import gzip
import http
import itertools
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zlib

DEFAULT_HOSTS = [
    "crates.io", "static.crates.io", "index.crates.io",
    "registry.npmjs.org", "registry.yarnpkg.com", "repo.yarnpkg.com",
    "pypi.org", "files.pythonhosted.org",
    "api.github.com", "github.com", "codeload.github.com", "objects.githubusercontent.com",
    "registry-1.docker.io", "auth.docker.io", "index.docker.io", "docker.io",
    "production.cloudflare.docker.com",
    "ghcr.io", "quay.io", "gcr.io", "mcr.microsoft.com", "public.ecr.aws", "registry.gitlab.com",
    "nodejs.org", "services.gradle.org", "downloads.gradle.org", "plugins.gradle.org",
    "static.rust-lang.org", "dl.google.com", "maven.google.com", "api.adoptium.net",
    "repo.maven.apache.org", "repo1.maven.org",
    "localhost", "*.example.test",
]

IDLE_TIMEOUT = 60.0
GATE_TIMEOUT = 120.0
MAX_LINE = 65536
MAX_HEADERS = 200

START = time.time()


# --- certificates ---------------------------------------------------------------------------------------------

OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = quillrake fake internet
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[v3_leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = @san
[san]
"""


def run_openssl(args, cwd):
  result = subprocess.run(["openssl"] + args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
  if result.returncode != 0:
    raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode(errors="replace")))


def publish(src, dst):
  # Another proxy of the same test process may race us to the same files: rename is atomic, and both
  # candidates are equally valid, so the last one wins without harm.
  os.replace(src, dst)


def ensure_certs(cert_dir, hosts):
  """One CA per cert dir, one leaf per host set; both reused when present."""
  cert_dir = os.path.abspath(cert_dir)
  os.makedirs(cert_dir, exist_ok=True)
  ca_pem = os.path.join(cert_dir, "ca.pem")
  ca_key = os.path.join(cert_dir, "ca.key")
  san_lines = []
  for i, h in enumerate(hosts, 1):
    san_lines.append("DNS.%d = %s" % (i, h))
  san_lines.append("IP.1 = 127.0.0.1")
  config = OPENSSL_CONFIG + "\n".join(san_lines) + "\n"
  tag = hashlib.sha256(config.encode()).hexdigest()[:16]
  leaf_pem = os.path.join(cert_dir, "leaf-%s.pem" % tag)
  leaf_key = os.path.join(cert_dir, "leaf-%s.key" % tag)
  if os.path.exists(ca_pem) and os.path.exists(leaf_pem):
    return ca_pem, leaf_pem, leaf_key
  work = tempfile.mkdtemp(prefix="certs-", dir=cert_dir)
  try:
    with open(os.path.join(work, "openssl.cnf"), "w") as f:
      f.write(config)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    if not os.path.exists(ca_pem):
      run_openssl(["req", "-x509", "-config", "openssl.cnf", "-extensions", "v3_ca"] + ec +
                  ["-keyout", "ca.key", "-out", "ca.pem", "-days", "7", "-subj", "/CN=quillrake test CA"], work)
      publish(os.path.join(work, "ca.key"), ca_key)
      publish(os.path.join(work, "ca.pem"), ca_pem)
    run_openssl(["req", "-new", "-config", "openssl.cnf"] + ec +
                ["-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=fake internet"], work)
    run_openssl(["x509", "-req", "-in", "leaf.csr", "-CA", ca_pem, "-CAkey", ca_key,
                 "-set_serial", "0x" + os.urandom(12).hex(), "-days", "7", "-extfile", "openssl.cnf",
                 "-extensions", "v3_leaf", "-out", "leaf.pem"], work)
    publish(os.path.join(work, "leaf.key"), leaf_key)
    publish(os.path.join(work, "leaf.pem"), leaf_pem)
  finally:
    for name in os.listdir(work):
      os.unlink(os.path.join(work, name))
    os.rmdir(work)
  return ca_pem, leaf_pem, leaf_key


def covered(host, hosts):
  host = host.lower()
  for h in hosts:
    if h.startswith("*."):
      suffix = h[1:]
      if host.endswith(suffix) and "." not in host[:-len(suffix)] and len(host) > len(suffix):
        return True
    elif h == host:
      return True
  return host == "127.0.0.1"


# --- scenario -------------------------------------------------------------------------------------------------

ENCODERS = {
    "gzip": lambda body: gzip.compress(body, compresslevel=6, mtime=0),
    "deflate": zlib.compress,  # the zlib format, as HTTP's "deflate" means
}


def check_encoding(name):
  if name is not None and name not in ENCODERS:
    raise ValueError("unknown encoding %r (known: %s)" % (name, ", ".join(sorted(ENCODERS))))
  return name


def accepts(request_header, encoding):
  """Whether an Accept-Encoding value takes `encoding` (a q of 0 refuses it)."""
  for item in (request_header or "").split(","):
    name, _, params = item.strip().partition(";")
    if name.strip().lower() not in (encoding, "*"):
      continue
    q = params.strip()
    if q.startswith("q="):
      try:
        return float(q[2:]) > 0
      except ValueError:
        return False
    return True
  return False


class Encoded:
  """A body with its compressed forms, each made once (a padded bomb takes a moment to compress)."""

  def __init__(self, body, encoding):
    self.body = body
    self.encoding = encoding
    self.lock = threading.Lock()
    self.forms = {}

  def prepare(self):
    if self.encoding is not None:
      with self.lock:
        self.forms[self.encoding] = ENCODERS[self.encoding](self.body)

  def for_request(self, req):
    """(bytes, encoding or None) to send for this request."""
    if self.encoding is None or not accepts(req.header("accept-encoding"), self.encoding):
      return self.body, None
    with self.lock:
      if self.encoding not in self.forms:
        self.forms[self.encoding] = ENCODERS[self.encoding](self.body)
      return self.forms[self.encoding], self.encoding


class Route:
  def __init__(self, entry, base_dir, index, default_encoding=None):
    self.index = index
    self.name = entry.get("name", "route %d" % index)
    self.host = entry["host"].lower()
    self.path = entry["path"]
    self.any_query = bool(entry.get("any_query", False))
    self.method = entry.get("method", "GET").upper()
    self.status = int(entry.get("status", 200))
    self.reason = entry.get("reason")
    headers = entry.get("headers", [])
    if isinstance(headers, dict):
      headers = list(headers.items())
    self.headers = [(str(k), str(v)) for k, v in headers]
    self.body = b""
    if "body" in entry:
      self.body = entry["body"].encode("utf-8", "surrogateescape")
    elif "body_base64" in entry:
      self.body = base64.b64decode(entry["body_base64"])
    elif "body_file" in entry:
      with open(os.path.join(base_dir, entry["body_file"]), "rb") as f:
        self.body = f.read()
    elif "json" in entry:
      self.body = json.dumps(entry["json"], separators=(",", ":")).encode()
      if not any(k.lower() == "content-type" for k, _ in self.headers):
        self.headers.append(("Content-Type", "application/json"))
    self.body += b" " * int(entry.get("padding", 0))
    self.encoded = Encoded(self.body, check_encoding(entry.get("encoding", default_encoding)))
    # Made before the proxy says it listens: a large body compressed on request would cost a busy
    # machine the client's own time-out.
    self.encoded.prepare()
    self.delay = float(entry.get("delay", 0))
    self.gate = entry.get("gate")
    self.times = entry.get("times")
    self.chunked = bool(entry.get("chunked", False))
    self.content_length = entry.get("content_length")
    self.close = bool(entry.get("close", False))
    self.drop = bool(entry.get("drop", False))
    self.served = 0

  def matches(self, host, method, target):
    if host != self.host or method != self.method:
      return False
    if self.path == target:
      return True
    return self.any_query and self.path == target.partition("?")[0]


class Scenario:
  def __init__(self, files):
    self.routes = []
    self.documents = []
    self.lock = threading.Lock()
    for path in files:
      base = os.path.dirname(os.path.abspath(path))
      with open(path, "rb") as f:
        entry = json.load(f)
      encoding = check_encoding(entry.get("encoding"))
      docs = entry.get("documents", [])
      if isinstance(docs, str):
        docs = [docs]
      self.documents += [(os.path.join(base, d), encoding) for d in docs]
      for r in entry.get("routes", []):
        self.routes.append(Route(r, base, len(self.routes), encoding))

  def pick(self, host, method, target):
    """Returns (route, exhausted)."""
    want = "GET" if method == "HEAD" else method
    candidates = [r for r in self.routes if r.matches(host, want, target)]
    with self.lock:
      for r in candidates:
        if r.times is None or r.served < r.times:
          r.served += 1
          return r, False
    return None, bool(candidates)

  def document(self, host, target):
    path, _, query = target.partition("?")
    parts = [p for p in path.split("/") if p]
    if any(p in (".", "..") or "\0" in p for p in parts) or "/" in host or host.startswith("."):
      return None
    for root, encoding in self.documents:
      full = os.path.join(root, host, *parts)
      if query:
        full += "?" + query
      if os.path.isdir(full):
        full = os.path.join(full, ".body")
      if os.path.isfile(full):
        with open(full, "rb") as f:
          return Encoded(f.read(), encoding)
    return None


# --- log ------------------------------------------------------------------------------------------------------

class Log:
  def __init__(self, path):
    self.fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o644)
    self.lock = threading.Lock()

  def write(self, event, **fields):
    now = time.time()
    record = {"event": event}
    record.update(fields)
    record["time"] = now
    record["t"] = round(now - START, 6)
    line = (json.dumps(record, ensure_ascii=True) + "\n").encode()
    with self.lock:
      os.write(self.fd, line)


class InFlight:
  def __init__(self):
    self.lock = threading.Lock()
    self.total = 0
    self.per_host = {}

  def enter(self, host):
    with self.lock:
      self.total += 1
      self.per_host[host] = self.per_host.get(host, 0) + 1
      return self.total, self.per_host[host]

  def leave(self, host):
    with self.lock:
      self.total -= 1
      self.per_host[host] -= 1


# --- HTTP -----------------------------------------------------------------------------------------------------

class BadRequest(Exception):
  pass


class Request:
  def __init__(self, method, target, version, headers):
    self.method = method
    self.target = target
    self.version = version
    self.headers = headers

  def header(self, name):
    name = name.lower()
    for k, v in self.headers:
      if k.lower() == name:
        return v
    return None


def read_request(rfile):
  line = rfile.readline(MAX_LINE)
  while line in (b"\r\n", b"\n"):  # tolerated stray blank lines between requests
    line = rfile.readline(MAX_LINE)
  if not line:
    return None
  if not line.endswith(b"\n"):
    raise BadRequest("request line too long")
  parts = line.decode("latin-1").strip().split(" ")
  if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
    raise BadRequest("malformed request line")
  headers = []
  while True:
    h = rfile.readline(MAX_LINE)
    if not h or not h.endswith(b"\n"):
      raise BadRequest("truncated headers")
    if h in (b"\r\n", b"\n"):
      break
    if len(headers) >= MAX_HEADERS:
      raise BadRequest("too many headers")
    name, sep, value = h.decode("latin-1").partition(":")
    if not sep:
      raise BadRequest("malformed header")
    headers.append((name.strip(), value.strip()))
  req = Request(parts[0].upper(), parts[1], parts[2], headers)
  if req.header("transfer-encoding") is not None:
    raise BadRequest("request bodies are not supported")
  length = req.header("content-length")
  if length:
    remaining = int(length)
    while remaining > 0:
      chunk = rfile.read(min(remaining, 65536))
      if not chunk:
        raise BadRequest("truncated body")
      remaining -= len(chunk)
  return req


def split_hostport(text):
  """"host:port", "[v6]:port" or "host" to (lower-case host, port or None)."""
  if text.startswith("["):
    host, _, rest = text[1:].partition("]")
    port = rest[1:] if rest.startswith(":") else ""
  else:
    host, sep, port = text.rpartition(":")
    if not sep:
      host, port = text, ""
  if port and not port.isdigit():
    return host.lower(), None
  return host.lower(), int(port) if port else None


def reason_for(status):
  try:
    return http.HTTPStatus(status).phrase
  except ValueError:
    return "Unknown"


class Server:
  def __init__(self, scenario, log, state_dir, hosts, tls_context):
    self.scenario = scenario
    self.log = log
    self.state_dir = state_dir
    self.hosts = hosts
    self.tls = tls_context
    self.in_flight = InFlight()
    self.conn_ids = itertools.count(1)
    self.seqs = itertools.count(1)
    self.seq_lock = threading.Lock()
    self.sni = threading.local()

  def next_seq(self):
    with self.seq_lock:
      return next(self.seqs)

  def handle(self, sock):
    conn = next(self.conn_ids)
    try:
      sock.settimeout(IDLE_TIMEOUT)
      # Unbuffered until the tunnel is up, so that no byte of the TLS handshake is swallowed.
      raw = sock.makefile("rb", buffering=0)
      try:
        first = read_request(raw)
      except BadRequest:
        self.send_simple(sock, 400, "bad request\n", close=True)
        return
      if first is None:
        return
      if first.method == "CONNECT":
        self.tunnel(sock, conn, first)
      else:
        self.serve(sock, raw, conn, "http", None, None, first)
    except (OSError, ssl.SSLError, ValueError):
      pass
    finally:
      try:
        sock.close()
      except OSError:
        pass

  def tunnel(self, sock, conn, req):
    host, port = split_hostport(req.target)
    if not host or port is None:
      self.send_simple(sock, 400, "bad CONNECT target\n", close=True)
      return
    if not covered(host, self.hosts):
      self.log.write("connect", conn=conn, host=host, port=port, ok=False, sni=None, tls=None, alpn=None,
                     error="host not served by the fake internet")
      self.send_simple(sock, 502, "host not served by the fake internet\n", close=True)
      return
    sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    self.sni.name = None
    try:
      tls = self.tls.wrap_socket(sock, server_side=True)
    except (ssl.SSLError, OSError) as e:
      self.log.write("connect", conn=conn, host=host, port=port, ok=False, sni=self.sni.name, tls=None,
                     alpn=None, error=str(e))
      return
    self.log.write("connect", conn=conn, host=host, port=port, ok=True, sni=self.sni.name, tls=tls.version(),
                   alpn=tls.selected_alpn_protocol(), error=None)
    try:
      rfile = tls.makefile("rb", buffering=65536)
      self.serve(tls, rfile, conn, "https", host, port, None)
    finally:
      try:
        tls.close()
      except OSError:
        pass

  def serve(self, sock, rfile, conn, scheme, tunnel_host, tunnel_port, first):
    count = 0
    while True:
      req = first
      first = None
      if req is None:
        try:
          req = read_request(rfile)
        except BadRequest:
          self.send_simple(sock, 400, "bad request\n", close=True)
          return
        except (socket.timeout, TimeoutError):
          return
      if req is None:
        return
      count += 1
      if not self.answer(sock, conn, count, scheme, tunnel_host, tunnel_port, req):
        return

  def answer(self, sock, conn, count, scheme, tunnel_host, tunnel_port, req):
    """Answers one request; returns whether the connection stays open."""
    target = req.target
    host, port = tunnel_host, tunnel_port
    if host is None:
      if target.startswith("http://") or target.startswith("https://"):
        rest = target.split("://", 1)[1]
        authority, slash, path = rest.partition("/")
        target = "/" + path
        hostport = authority
      else:
        hostport = req.header("host") or ""
      host, port = split_hostport(hostport)
      if port is None:
        port = 80
    if not target.startswith("/"):
      target = "/" + target
    path, _, query = target.partition("?")
    seq = self.next_seq()
    total, per_host = self.in_flight.enter(host)
    try:
      self.log.write("arrived", seq=seq, conn=conn, host=host, method=req.method, target=target,
                     in_flight=total, in_flight_host=per_host)
      route, exhausted = self.scenario.pick(host, req.method, target)
      headers = []
      close = False
      chunked = False
      declared = None
      encoding = None
      if route is not None:
        if route.delay > 0:
          time.sleep(route.delay)
        if route.gate:
          self.wait_gate(route.gate)
        status, reason = route.status, route.reason
        body, encoding = route.encoded.for_request(req)
        headers = list(route.headers)
        close, chunked, declared = route.close, route.chunked, route.content_length
        # A false length leaves the connection out of step: end it after the body, as a broken server would.
        close = close or (declared is not None and declared != len(body))
        route_name = route.name
      else:
        document = None if exhausted else self.scenario.document(host, target)
        body = None
        if document is not None:
          status, reason, route_name = 200, None, "documents"
          stripped = document.body.lstrip()
          body, encoding = document.for_request(req)
          if stripped[:1] in (b"{", b"["):
            headers.append(("Content-Type", "application/json"))
          else:
            headers.append(("Content-Type", "application/octet-stream"))
        elif exhausted:
          status, reason, route_name = 410, None, None
          body = b"fake internet: route exhausted\n"
          headers.append(("Content-Type", "text/plain"))
        else:
          status, reason, route_name = 404, None, None
          body = b"fake internet: nothing recorded for this host and path\n"
          headers.append(("Content-Type", "text/plain"))
      if encoding is not None:
        headers.append(("Content-Encoding", encoding))
      keep_alive = self.keep_alive(req) and not close
      self.log.write("request", seq=seq, conn=conn, conn_request=count, scheme=scheme, host=host, port=port,
                     method=req.method, target=target, path=path, query=query, version=req.version,
                     headers=[[k, v] for k, v in req.headers], status=status, route=route_name,
                     exhausted=exhausted, encoding=encoding, body_bytes=len(body), in_flight=total,
                     in_flight_host=per_host)
      if route is not None and route.drop:
        return False
      self.send(sock, req.method, status, reason, headers, body, chunked, declared, keep_alive)
      return keep_alive
    finally:
      self.in_flight.leave(host)

  @staticmethod
  def keep_alive(req):
    connection = (req.header("connection") or "").lower()
    if req.version == "HTTP/1.0":
      return "keep-alive" in connection
    return "close" not in connection

  def wait_gate(self, gate):
    marker = os.path.join(self.state_dir, "gates", gate)
    deadline = time.monotonic() + GATE_TIMEOUT
    while not os.path.exists(marker) and time.monotonic() < deadline:
      time.sleep(0.01)

  def send(self, sock, method, status, reason, headers, body, chunked, declared, keep_alive):
    out = ["HTTP/1.1 %d %s" % (status, reason if reason is not None else reason_for(status))]
    names = {k.lower() for k, _ in headers}
    out += ["%s: %s" % (k, v) for k, v in headers]
    if "server" not in names:
      out.append("Server: fake-internet")
    if chunked:
      out.append("Transfer-Encoding: chunked")
    else:
      out.append("Content-Length: %d" % (declared if declared is not None else len(body)))
    if not keep_alive:
      out.append("Connection: close")
    head = ("\r\n".join(out) + "\r\n\r\n").encode("latin-1")
    if method == "HEAD" or status in (204, 304) or 100 <= status < 200:
      sock.sendall(head)
      return
    if chunked:
      pieces = [head]
      step = 16384
      for i in range(0, len(body), step):
        part = body[i:i + step]
        pieces.append(b"%x\r\n" % len(part) + part + b"\r\n")
      pieces.append(b"0\r\n\r\n")
      sock.sendall(b"".join(pieces))
    else:
      sock.sendall(head + body)

  def send_simple(self, sock, status, text, close):
    try:
      self.send(sock, "GET", status, None, [("Content-Type", "text/plain")], text.encode(), False, None,
                not close)
    except OSError:
      pass


def watch_stdin():
  # The test process holds the write end: when it goes away, so do we.
  try:
    while os.read(0, 4096):
      pass
  except OSError:
    pass
  os._exit(0)


def main():
  parser = argparse.ArgumentParser(description="fake internet for end-to-end tests")
  parser.add_argument("--cert-dir", required=True)
  parser.add_argument("--state-dir", required=True)
  parser.add_argument("--scenario", action="append", default=[])
  parser.add_argument("--extra-host", action="append", default=[])
  parser.add_argument("--no-stdin-watch", action="store_true")
  args = parser.parse_args()

  hosts = DEFAULT_HOSTS + [h.lower() for h in args.extra_host if h.lower() not in DEFAULT_HOSTS]
  ca_pem, leaf_pem, leaf_key = ensure_certs(args.cert_dir, hosts)
  scenario = Scenario(args.scenario)
  os.makedirs(os.path.join(args.state_dir, "gates"), exist_ok=True)
  log = Log(os.path.join(args.state_dir, "requests.jsonl"))

  context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
  context.minimum_version = ssl.TLSVersion.TLSv1_2
  context.load_cert_chain(leaf_pem, leaf_key)
  context.set_alpn_protocols(["http/1.1"])
  server = Server(scenario, log, args.state_dir, hosts, context)

  def remember_sni(ssl_object, server_name, ctx):
    server.sni.name = server_name
  context.sni_callback = remember_sni

  listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
  listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
  listener.bind(("127.0.0.1", 0))
  listener.listen(512)
  if not args.no_stdin_watch:
    threading.Thread(target=watch_stdin, daemon=True).start()
  sys.stdout.write("%d\n" % listener.getsockname()[1])
  sys.stdout.flush()
  while True:
    try:
      sock, _ = listener.accept()
    except InterruptedError:
      continue
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=server.handle, args=(sock,), daemon=True).start()


if __name__ == "__main__":
  main()
