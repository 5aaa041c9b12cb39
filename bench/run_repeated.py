#!/usr/bin/env python3
"""Whole-run benchmark of the same declaration written many times: a Dockerfile of `FROM nginx:1.25` and
`FROM redis:7.2` lines, a compose file whose services all use `nginx:1.25`, and a workflow whose steps all use
`actions/checkout@v3`, each of SIZE MB for every size given, checked with `--format json` against a fake
internet that answers the registries from the recorded documents of the end-to-end tests. Reports the CPU time
(user + system) of each run and its time per MB: grouping identical declarations in linear time
keeps the time per MB flat as the size grows. With --instructions each run goes under valgrind's callgrind
instead and reports the instructions it executed, a figure that does not depend on how busy the machine is.

Usage: bench/run_repeated.py BINARY [--sizes 0.5,1,2,4] [--shapes dockerfile,compose,workflow] [-u]
                             [--instructions]
"""
import argparse, json, os, shutil, tempfile

import fake_run

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--sizes", default="0.5,1,2,4")
ap.add_argument("--shapes", default="dockerfile,compose,workflow")
ap.add_argument("-u", dest="update", action="store_true", help="run with -u")
ap.add_argument("--instructions", action="store_true", help="count instructions under callgrind")
args = ap.parse_args()
binary = os.path.abspath(args.binary)
sizes = [float(s) for s in args.sizes.split(",")]
here = os.path.dirname(os.path.abspath(__file__))
recorded = os.path.join(here, "..", "tests", "e2e", "recorded")
work = tempfile.mkdtemp(prefix="qr-bench-repeated-")
if args.instructions:
    binary, counts = fake_run.under_callgrind(binary, work)


# shape -> (file, head, repeated unit (formatted with its index), tail)
SHAPES = {
    "dockerfile": ("Dockerfile", "", "FROM nginx:1.25\nFROM redis:7.2\n", ""),
    "compose": ("compose.yaml", "services:\n", "  s{0}:\n    image: nginx:1.25\n", ""),
    "workflow": (".github/workflows/ci.yml", "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n",
                 "      - uses: actions/checkout@v3\n", ""),
}


def write(path, head, unit, tail, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(head)
        written, n = len(head), 0
        while written < size:
            piece = "".join(unit.format(i) for i in range(n, n + 1000))
            f.write(piece)
            written += len(piece)
            n += 1000
        f.write(tail)


try:
    scenario = os.path.join(work, "scenario.json")
    with open(scenario, "w") as f:
        json.dump({"documents": [os.path.join(recorded, "docker-basic"), os.path.join(recorded, "github-actions")],
                   "routes": []}, f)
    for shape in args.shapes.split(","):
        name, head, unit, tail = SHAPES[shape]
        for size in sizes:
            project = os.path.join(work, "project")
            state = os.path.join(work, "state")
            os.makedirs(project)
            os.makedirs(state)
            write(os.path.join(project, name), head, unit, tail, int(size * (1 << 20)))
            arguments = ["--format", "json"] + (["-u"] if args.update else [])
            _, cpu, _, out, _ = fake_run.run(binary, arguments, project, scenario, work, state, ok_codes=(0, 1))
            # Counted in pieces: a report of a hundred thousand rows is not loaded here.
            with open(out, "rb") as f:
                rows = sum(chunk.count(b'"manifest":') for chunk in iter(lambda: f.read(1 << 20), b""))
            if args.instructions:
                count = fake_run.instructions_of_run(counts)
                print("%-10s %5.1f MB: %8.2f G instructions = %7.2f G per MB, %d rows"
                      % (shape, size, count / 1e9, count / 1e9 / size, rows), flush=True)
            else:
                print("%-10s %5.1f MB: cpu %7.2f s = %6.2f s per MB, %d rows" % (shape, size, cpu, cpu / size, rows),
                      flush=True)
            shutil.rmtree(project)
            shutil.rmtree(state)
finally:
    shutil.rmtree(work, ignore_errors=True)
