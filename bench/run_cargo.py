#!/usr/bin/env python3
"""Whole-run benchmark: a Cargo.toml with N dependencies against the fake crates.io, every answer
delayed. Reports the wall time of the run against the ideal N / 10 x delay, how often each crate was
requested, and the most requests the registry saw in flight at once.

Usage: bench/run_cargo.py BINARY [--deps 200] [--delay 0.05] [--runs 5]
"""
import argparse, json, os, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
proxy_script = os.path.join(here, "..", "tests", "e2e", "fake_internet.py")

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--deps", type=int, default=200)
ap.add_argument("--delay", type=float, default=0.05)
ap.add_argument("--runs", type=int, default=5)
args = ap.parse_args()
args.binary = os.path.abspath(args.binary)

work = tempfile.mkdtemp(prefix="qr-bench-")
project = os.path.join(work, "project")
os.makedirs(project)
names = ["crate-%03d" % i for i in range(args.deps)]
with open(os.path.join(project, "Cargo.toml"), "w") as f:
    f.write('[package]\nname = "bench"\nversion = "0.1.0"\n\n[dependencies]\n')
    for n in names:
        f.write('%s = "1.0.0"\n' % n)
routes = []
for n in names:
    doc = {"versions": [{"num": v, "yanked": False, "created_at": "2024-01-0%dT00:00:00Z" % (i + 1)}
                        for i, v in enumerate(["1.2.0", "1.1.0", "1.0.0"])]}
    routes.append({"host": "crates.io", "path": "/api/v1/crates/%s/versions" % n, "json": doc, "delay": args.delay})
scenario = os.path.join(work, "scenario.json")
json.dump({"routes": routes}, open(scenario, "w"))

times = []
worst_in_flight = 0
per_target_max = 0
for run in range(args.runs):
    state = os.path.join(work, "state-%d" % run)
    proxy = subprocess.Popen(["/usr/bin/python3", proxy_script, "--cert-dir", os.path.join(work, "certs"),
                              "--state-dir", state, "--scenario", scenario],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(proxy.stdout.readline())
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "NO_COLOR": "1",
           "HTTPS_PROXY": "http://127.0.0.1:%d" % port, "SSL_CERT_FILE": os.path.join(work, "certs", "ca.pem")}
    start = time.monotonic()
    r = subprocess.run([args.binary, "--format", "json"], cwd=project, env=env, capture_output=True)
    elapsed = time.monotonic() - start
    proxy.stdin.close()
    proxy.wait()
    if r.returncode != 0:
        sys.exit("run failed: %s" % r.stderr.decode())
    rows = json.loads(r.stdout)
    assert len(rows) == args.deps and all(row["to"] == "1.2.0" for row in rows), "unexpected rows"
    counts = {}
    for line in open(os.path.join(state, "requests.jsonl")):
        e = json.loads(line)
        if e["event"] == "request":
            counts[e["target"]] = counts.get(e["target"], 0) + 1
            worst_in_flight = max(worst_in_flight, e["in_flight_host"])
    assert len(counts) == args.deps
    per_target_max = max(per_target_max, max(counts.values()))
    times.append(elapsed)

ideal = args.deps / 10 * args.delay
times.sort()
print("deps=%d delay=%.3fs runs=%d" % (args.deps, args.delay, args.runs))
print("wall time: median %.3fs, best %.3fs, worst %.3fs; ideal %.3fs; median/ideal %.2f"
      % (times[len(times) // 2], times[0], times[-1], ideal, times[len(times) // 2] / ideal))
print("requests per crate: at most %d; most in flight at the registry: %d" % (per_target_max, worst_in_flight))
