#!/usr/bin/env python3
"""Whole-run benchmark of --deep over many package.json files: trees of N manifests (default 300, 1000, 2000
and 5000) that share 100 dependency names, against the fake npm registry without latency. Reports the wall
time and peak memory of each run, the ratio of the largest run to the one before it, how often each document
was requested and the most requests the registry saw in flight at once.

Usage: bench/run_deep_npm.py BINARY [--sizes 300,1000,2000,5000] [--names 100] [--deps 10] [--runs 3]
                                    [--gzip]
"""
import argparse, json, os, shutil, tempfile

from fake_run import run_deep

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--sizes", default="300,1000,2000,5000")
ap.add_argument("--names", type=int, default=100)
ap.add_argument("--deps", type=int, default=10, help="dependencies per package.json")
ap.add_argument("--runs", type=int, default=3)
ap.add_argument("--gzip", action="store_true", help="serve the documents gzip-encoded when asked")
args = ap.parse_args()
args.binary = os.path.abspath(args.binary)
sizes = [int(s) for s in args.sizes.split(",")]

work = tempfile.mkdtemp(prefix="qr-bench-deep-")
names = ["dep-%03d" % i for i in range(args.names)]
versions = ["1.0.0", "1.1.0", "1.2.0", "2.0.0"]
routes = []
for n in names:
    doc = {"name": n, "dist-tags": {"latest": "2.0.0"},
           "versions": {v: {"name": n, "version": v} for v in versions}}
    route = {"host": "registry.npmjs.org", "path": "/" + n, "json": doc}
    if args.gzip:
        route["encoding"] = "gzip"
    routes.append(route)
scenario = os.path.join(work, "scenario.json")
with open(scenario, "w") as f:
    json.dump({"routes": routes}, f)


def make_tree(root, count):
    # Nested two levels, as a monorepo's packages/ and apps/ would be; every manifest names `deps` of the
    # shared names, so that every name is wanted by many manifests.
    for i in range(count):
        d = os.path.join(root, "packages", "group-%02d" % (i % 50), "pkg-%05d" % i)
        os.makedirs(d)
        deps = {names[(i * 7 + k * 13) % len(names)]: "^1.0.0" for k in range(args.deps)}
        with open(os.path.join(d, "package.json"), "w") as f:
            json.dump({"name": "pkg-%05d" % i, "version": "0.1.0", "dependencies": deps}, f, indent=2)


def run_once(project, state):
    elapsed, cpu, peak, out, requests = run_deep(args.binary, project, scenario, work, state)
    counts, in_flight = {}, 0
    for e in requests:
        counts[e["target"]] = counts.get(e["target"], 0) + 1
        in_flight = max(in_flight, e["in_flight_host"])
    return elapsed, cpu, peak, out, counts, in_flight


print("deep run: N package.json files, %d shared names, %d dependencies each, %s, best of %d"
      % (args.names, args.deps, "gzip" if args.gzip else "identity", args.runs))
best = {}
for n in sizes:
    project = os.path.join(work, "tree-%d" % n)
    make_tree(project, n)
    times, cpus, rss = [], [], 0
    for run in range(args.runs):
        elapsed, cpu, peak, out, counts, in_flight = run_once(project, os.path.join(work, "state-%d-%d" % (n, run)))
        rss = max(rss, peak)
        rows = json.loads(out)
        assert len(rows) == n * args.deps, "expected %d rows, got %d" % (n * args.deps, len(rows))
        assert all(row["to"] == "^2.0.0" for row in rows), "unexpected rows"
        assert sorted(counts) == sorted("/" + x for x in names), "not every document was fetched"
        assert max(counts.values()) == 1, "a document was fetched more than once"
        assert in_flight <= 10, "%d requests in flight" % in_flight
        times.append(elapsed)
        cpus.append(cpu)
    best[n] = min(times)
    print("N=%5d: wall best %.3fs median %.3fs, cpu %.3fs, peak RSS %.0f MB; every document fetched once, "
          "at most %d in flight" % (n, min(times), sorted(times)[len(times) // 2], min(cpus), rss, in_flight))
    shutil.rmtree(project)
for a, b in zip(sizes, sizes[1:]):
    print("N=%d / N=%d: %.2fx the time for %.2fx the files" % (b, a, best[b] / best[a], b / a))
shutil.rmtree(work)
