#!/usr/bin/env python3
"""Whole-run benchmark of connection reuse: one package.json with N dependencies (default 500) against the
fake registry, once answering every document with 404 and once with 200. Reports per run the requests, the
TLS connections the fake internet accepted, and the wall and CPU time. With several binaries (for example the
build before and after a change) each is measured in turn.

Usage: bench/run_error_answers.py BINARY [BINARY...] [--deps 500]
"""
import argparse, json, os, shutil, tempfile

import fake_run

ap = argparse.ArgumentParser()
ap.add_argument("binaries", nargs="+")
ap.add_argument("--deps", type=int, default=500)
args = ap.parse_args()

work = tempfile.mkdtemp(prefix="qr-bench-errors-")
names = ["dep-%04d" % i for i in range(args.deps)]
project = os.path.join(work, "project")
os.makedirs(project)
with open(os.path.join(project, "package.json"), "w") as f:
    json.dump({"dependencies": {n: "^1.0.0" for n in names}}, f)


def document(name):
    return {"name": name, "dist-tags": {"latest": "1.0.0"}, "versions": {"1.0.0": {"name": name, "version": "1.0.0"}}}


scenarios = {
    "404": {"routes": []},
    "200": {"routes": [{"host": "registry.npmjs.org", "path": "/" + n, "json": document(n)} for n in names]},
}
for label, scenario in scenarios.items():
    with open(os.path.join(work, label + ".json"), "w") as f:
        json.dump(scenario, f)

print("one package.json with %d dependencies; the registry answers every document with 404, or with 200"
      % args.deps)
for binary in args.binaries:
    for label in scenarios:
        state = tempfile.mkdtemp(dir=work)
        wall, cpu, rss, _, _ = fake_run.run(os.path.abspath(binary), ["--format", "json"], project,
                                            os.path.join(work, label + ".json"), work, state, ok_codes=(0, 1))
        requests = connections = 0
        with open(os.path.join(state, "requests.jsonl")) as f:
            for line in f:
                event = json.loads(line)
                if event["event"] == "request":
                    requests += 1
                elif event["event"] == "connect" and event.get("ok"):
                    connections += 1
        print("%s  answers %s: %4d requests over %4d connections, %6.2f s wall, %6.2f s CPU"
              % (binary, label, requests, connections, wall, cpu))
shutil.rmtree(work)
