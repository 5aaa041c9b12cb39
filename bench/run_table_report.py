#!/usr/bin/env python3
"""Whole-run benchmark of the table report against the JSON report: --deep over N package.json files (default
10,000 and 20,000) whose lookups are all refused (the proxy's port takes no connection), so that the run is
discovery, reading, planning and the report alone. Reports the CPU time (user + system) of `--format json` and
of the table per N, and their ratio. With several binaries (for example the build before and after a change)
each is measured in turn and their standard outputs must be byte-equal, format by format.

Usage: bench/run_table_report.py BINARY [BINARY...] [--sizes 10000,20000] [--deps 10] [--runs 1]
"""
import argparse, os, re, shutil, socket, subprocess, sys, tempfile, time

ap = argparse.ArgumentParser()
ap.add_argument("binaries", nargs="+")
ap.add_argument("--sizes", default="10000,20000")
ap.add_argument("--deps", type=int, default=10, help="dependencies per package.json")
ap.add_argument("--runs", type=int, default=1)
args = ap.parse_args()
binaries = [os.path.abspath(b) for b in args.binaries]
sizes = [int(s) for s in args.sizes.split(",")]

work = tempfile.mkdtemp(prefix="qr-bench-table-")
# Bound but never listening: every connection to it is refused at once, so no lookup waits.
refuser = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
refuser.bind(("127.0.0.1", 0))
port = refuser.getsockname()[1]
env = {"PATH": "/usr/bin:/bin", "HOME": work, "NO_COLOR": "1", "HTTPS_PROXY": "http://127.0.0.1:%d" % port}


def make_tree(root, count):
    for i in range(count):
        d = os.path.join(root, "packages", "group-%02d" % (i % 50), "pkg-%05d" % i)
        os.makedirs(d)
        deps = ",\n".join('    "dep-%02d": "^1.0.0"' % ((i + k) % 50) for k in range(args.deps))
        with open(os.path.join(d, "package.json"), "w") as f:
            f.write('{\n  "name": "pkg-%05d",\n  "dependencies": {\n%s\n  }\n}\n' % (i, deps))


def run_once(binary, project, fmt):
    out_path = os.path.join(work, "out")
    with open(out_path, "wb") as out:
        start = time.monotonic()
        child = subprocess.Popen([binary, "--deep", "--format", fmt], cwd=project, env=env, stdout=out,
                                 stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 2):
        sys.exit("%s --format %s failed with status %d" % (binary, fmt, code))
    with open(out_path, "rb") as f:
        # The refused connection's message tells how long connecting took: the one part that may differ.
        out = re.sub(rb"after \d+ ms", b"after N ms", f.read())
    return usage.ru_utime + usage.ru_stime, elapsed, out


print("table vs json: --deep over N package.json files, %d dependencies each, every lookup refused, best of %d"
      % (args.deps, args.runs))
for n in sizes:
    project = os.path.join(work, "tree-%d" % n)
    make_tree(project, n)
    outputs = {}
    for binary in binaries:
        cpu = {}
        for fmt in ("json", "table"):
            best, wall = None, None
            for _ in range(args.runs):
                c, w, out = run_once(binary, project, fmt)
                if best is None or c < best:
                    best, wall = c, w
                if fmt in outputs and outputs[fmt] != out:
                    sys.exit("--format %s: the output of %s differs from the first binary's" % (fmt, binary))
                outputs.setdefault(fmt, out)
            cpu[fmt] = (best, wall)
        print("N=%5d %s: json cpu %.2fs (wall %.2fs), table cpu %.2fs (wall %.2fs): table/json %.2fx"
              % (n, binary, cpu["json"][0], cpu["json"][1], cpu["table"][0], cpu["table"][1],
                 cpu["table"][0] / cpu["json"][0]))
    if len(binaries) > 1:
        print("N=%5d: outputs byte-equal across binaries (json %d bytes, table %d bytes)"
              % (n, len(outputs["json"]), len(outputs["table"])))
    shutil.rmtree(project)
refuser.close()
shutil.rmtree(work)
