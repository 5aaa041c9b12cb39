#!/usr/bin/env python3
"""Whole-run benchmark of --deep over a mixed tree: package.json, Cargo.toml, pyproject.toml, Dockerfile,
compose.yaml, GitHub workflows and .nvmrc files spread over nested directories. By default no registry
answers: the proxy is a closed port, so every lookup fails at once and what is measured is discovery,
reading, planning and reporting. With --proxy (and --ca-file) the runs go through a fake internet started
beforehand, such as one serving recorded registry answers, and the lookups and decisions count too. Binaries are run in interleaved pairs (or alone) and the median CPU seconds of each is shown,
with whether their outputs and exit codes agree.

Usage: bench/run_deep.py BINARY [OTHER_BINARY] [--sizes 1000,10000] [--runs 5]
                         [--proxy http://127.0.0.1:PORT --ca-file CA.pem]
       bench/run_deep.py --make DIR --size N      (only write a tree of about N manifests into DIR)
"""
import argparse, os, re, shutil, socket, subprocess, sys, tempfile

PACKAGE_JSON = """{
  "name": "pkg-%(i)d",
  "version": "0.1.0",
  "dependencies": {"react": "^17.0.2", "lodash": "~4.17.20", "left-pad": "1.x", "dep-%(k)d": "^1.%(m)d.0",
                   "typescript": ">=4.5.0 <5", "eslint": "^8.0.0 || ^9.0.0", "axios": "npm:axios@^0.21.0"},
  "devDependencies": {"jest": "27.x", "mocha": "~7.1", "vite": "^4.0.0-0", "prettier": "2.8.8"}
}
"""
CARGO = """[package]
name = "crate-%(i)d"
version = "0.1.0"
edition = "2021"

[dependencies]
serde = "1.0.150"
tokio = { version = "1.28", features = ["full"] }
anyhow = "=1.0.70"
regex = ">=1.5, <2"
dep-%(k)d = "0.%(m)d"
local-%(i)d = { path = "../local" }
[dev-dependencies]
tempfile = "^3.5"
[target.'cfg(unix)'.dependencies]
libc = "0.2.%(m)d"
"""
PYPROJECT = """[project]
name = "py-%(i)d"
version = "0.1.0"
dependencies = [
  "requests>=2.28.0",
  "django~=4.2",
  "numpy==1.24.0",
  "attrs>=22.1,<24",
  "pytest>=7.4.0 ; python_version >= '3.8'",
  "dep-%(k)d>=1.%(m)d",
]
[project.optional-dependencies]
test = ["pytest==7.4.0", "ruff>=0.1.5"]

[tool.poetry.dependencies]
python = "^3.10"
requests = "^2.28.0"
numpy = { version = ">=1.24.0,<2.0.0", optional = true }
"""
DOCKERFILE = """FROM golang:1.21-alpine AS build
RUN echo %(i)d
FROM python:3.11-slim
FROM --platform=linux/amd64 nginx:1.25-alpine
"""
COMPOSE = """services:
  db:
    image: postgres:15
  cache:
    image: "redis:7.2"
  web%(i)d:
    image: nginx:1.25.%(m)d-alpine
"""
WORKFLOW = """on: push
jobs:
  b:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v3.6.0
      - uses: actions/setup-node@v3
      - uses: docker/build-push-action@v5.3.0
      - uses: octo-org/shared-%(k)d@v1.%(m)d.0
"""

# One unit of seven manifests; units sit three levels deep, as in a monorepo with groups of services.
FILES = [("web/package.json", PACKAGE_JSON), ("rs/Cargo.toml", CARGO), ("py/pyproject.toml", PYPROJECT),
         ("svc/Dockerfile", DOCKERFILE), ("svc/compose.yaml", COMPOSE), (".github/workflows/ci.yml", WORKFLOW),
         (".nvmrc", "18.12.%(m)d\n")]


def make_tree(root, count):
    for u in range((count + len(FILES) - 1) // len(FILES)):
        unit = os.path.join(root, "area-%02d" % (u % 20), "group-%02d" % (u // 20 % 25), "unit-%05d" % u)
        for rel, text in FILES:
            path = os.path.join(unit, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text % {"i": u, "k": u % 50, "m": u % 9})


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run(binary, project, home, proxy, ca_file):
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "NO_COLOR": "1",
           "HTTPS_PROXY": proxy or "http://127.0.0.1:%d" % closed_port()}
    if ca_file:
        env["SSL_CERT_FILE"] = ca_file
    child = subprocess.Popen([binary, "--deep", "--format", "json"], cwd=project, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    # The system's connect error names the port and how long it took, which differ from run to run.
    out = re.sub(rb"port [0-9]+ after [0-9]+ ms", b"port P after T ms", out)
    return usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binaries", nargs="*")
    ap.add_argument("--sizes", default="1000,10000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--make")
    ap.add_argument("--size", type=int, default=1000)
    ap.add_argument("--proxy", help="the fake internet's proxy URL (default: a closed port)")
    ap.add_argument("--ca-file", help="the certificate the fake internet signs with")
    args = ap.parse_args()
    if args.make:
        make_tree(args.make, args.size)
        return
    if not args.binaries:
        sys.exit("no binary given")
    binaries = [os.path.abspath(b) for b in args.binaries]
    work = tempfile.mkdtemp(prefix="qr-bench-mixed-")
    try:
        for n in [int(s) for s in args.sizes.split(",")]:
            project = os.path.join(work, "tree-%d" % n)
            make_tree(project, n)
            cpus = [[] for _ in binaries]
            results = [None for _ in binaries]
            for _ in range(args.runs):
                for i, b in enumerate(binaries):
                    cpu, code, out = run(b, project, work, args.proxy, args.ca_file)
                    cpus[i].append(cpu)
                    results[i] = (code, out)
            line = "N=%5d:" % n
            for i, c in enumerate(cpus):
                line += " cpu median %.3fs (min %.3fs, exit %d)" % (sorted(c)[len(c) // 2], min(c), results[i][0])
            if len(binaries) == 2:
                a, b = (sorted(c)[len(c) // 2] for c in cpus)
                line += ", %.2fx; outputs %s" % (b / a, "identical" if results[0] == results[1] else "DIFFER")
            print(line, flush=True)
            shutil.rmtree(project)
    finally:
        shutil.rmtree(work)


main()
