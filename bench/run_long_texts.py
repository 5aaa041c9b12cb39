#!/usr/bin/env python3
"""Whole-run benchmark of long version texts: one declaration whose requirement is SIZE characters long, in
each grammar and in shapes that make a reader look back or ahead (long runs of digits, operators, blanks,
clauses, hyphen ranges, identifiers), run with `--format json` at the target levels given against a fake
registry whose package has VERSIONS releases. Reports the CPU time (user + system) of each run and its time
per million characters: a reader that is linear in its text keeps that figure flat from the smallest size to
the largest, one that is quadratic multiplies it by the ratio of the sizes. With --instructions each run goes
under valgrind's callgrind instead and reports the instructions it executed, a figure that does not depend on
how busy the machine is (use smaller sizes: callgrind is some fifty times slower).

Usage: bench/run_long_texts.py BINARY [--sizes 200000,1000000,5000000] [--levels latest,patch]
                               [--versions 200] [--only npm,cargo,pypi,poetry] [--cases "release parts,..."]
                               [--instructions]
"""
import argparse, json, os, shutil, tempfile

import fake_run

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--sizes", default="200000,1000000,5000000")
ap.add_argument("--levels", default="latest,patch")
ap.add_argument("--versions", type=int, default=200)
ap.add_argument("--only", default="npm,cargo,pypi,poetry")
ap.add_argument("--cases", default="", help="only the cases whose name holds one of these texts")
ap.add_argument("--instructions", action="store_true", help="count instructions under callgrind")
args = ap.parse_args()
binary = os.path.abspath(args.binary)
sizes = [int(s) for s in args.sizes.split(",")]
only = set(args.only.split(","))
work = tempfile.mkdtemp(prefix="qr-bench-long-")
if args.instructions:
    binary, counts = fake_run.under_callgrind(binary, work)

RELEASES = ["1.%d.%d" % (i // 10, i % 10) for i in range(args.versions)]


def run_of(unit, head="", tail=""):
    """A text of about `size` characters: `head`, then `unit` repeated, then `tail`."""
    return lambda size: head + unit * max(1, (size - len(head) - len(tail)) // len(unit)) + tail


# name -> (ecosystem, text of a size)
CASES = {
    "npm digits": ("npm", run_of("1")),
    "npm zeros": ("npm", run_of("0")),
    "npm hyphens": ("npm", run_of("1.2.3 - ", tail="1.2.3")),
    "npm v run + hyphen": ("npm", run_of("v", tail="1 - 2")),
    "npm exact clauses": ("npm", run_of("1.2.3 ", tail="1.2.3")),
    "npm alternatives": ("npm", run_of("^1.2.3 || ", tail="^1.2.3")),
    "npm lone operators": ("npm", run_of(">= ", tail="1.2.3")),
    "npm pre-release": ("npm", run_of("a.", head="1.2.3-", tail="a")),
    "npm bounds, none fits": ("npm", run_of("<0.1.0 ", tail="<0.1.0")),
    "cargo digits": ("cargo", run_of("1")),
    "cargo pre-release": ("cargo", run_of("a.", head="1.2.3-", tail="a")),
    "cargo clauses": ("cargo", run_of("^1.2.3, ", tail="^1.2.3")),
    "pep508 digits": ("pypi", run_of("1", head="==")),
    "pep508 clauses": ("pypi", run_of(">=1.0, ", tail=">=1.0")),
    "pep508 release": ("pypi", run_of(".0", head="==1")),
    "pep508 local": ("pypi", run_of("a.", head="==1.0+", tail="a")),
    "pep508 bounds, none fits": ("pypi", run_of("<0.1, ", tail="<0.1")),
    "pep508 release parts": ("pypi", run_of(".1", head=">=1")),
    "poetry lone operators": ("poetry", run_of(">= ", tail="1.0")),
    "poetry alternatives": ("poetry", run_of("^1.0 || ", tail="^1.0")),
    "poetry clauses": ("poetry", run_of(">=1.0 <2.0 ")),
    "poetry bounds, none fits": ("poetry", run_of("<0.1 ", tail="<0.1")),
    "poetry release parts": ("poetry", run_of(".1", head=">=1")),
}


def scenario(ecosystem):
    if ecosystem == "npm":
        doc = {"name": "long", "dist-tags": {"latest": RELEASES[-1]},
               "versions": {v: {"name": "long", "version": v} for v in RELEASES}}
        route = {"host": "registry.npmjs.org", "path": "/long", "json": doc}
    elif ecosystem == "cargo":
        doc = {"versions": [{"num": v, "yanked": False, "created_at": "2024-01-01T00:00:00Z"} for v in RELEASES]}
        route = {"host": "crates.io", "path": "/api/v1/crates/long/versions", "json": doc}
    else:
        doc = {"info": {"version": RELEASES[-1]},
               "releases": {v: [{"upload_time_iso_8601": "2024-01-01T00:00:00Z", "yanked": False}]
                            for v in RELEASES}}
        route = {"host": "pypi.org", "path": "/pypi/long/json", "json": doc}
    path = os.path.join(work, "scenario-%s.json" % ecosystem)
    with open(path, "w") as f:
        json.dump({"routes": [route]}, f)
    return path


# The long text goes in as written: JSON and TOML strings need no escape for these characters.
def write_project(project, ecosystem, text):
    if ecosystem == "npm":
        with open(os.path.join(project, "package.json"), "w") as f:
            f.write('{"dependencies": {"long": "%s"}}\n' % text)
    elif ecosystem == "cargo":
        with open(os.path.join(project, "Cargo.toml"), "w") as f:
            f.write('[package]\nname = "app"\nversion = "0.1.0"\n\n[dependencies]\nlong = "%s"\n' % text)
    elif ecosystem == "pypi":
        with open(os.path.join(project, "pyproject.toml"), "w") as f:
            f.write('[project]\nname = "app"\nversion = "0.1.0"\ndependencies = ["long%s"]\n' % text)
    else:
        with open(os.path.join(project, "pyproject.toml"), "w") as f:
            f.write('[tool.poetry]\nname = "app"\nversion = "0.1.0"\n\n[tool.poetry.dependencies]\nlong = "%s"\n'
                    % text)


try:
    scenarios = {}
    print("%-24s %-7s %s" % ("case", "level", "  ".join("%19s" % ("%d chars" % s) for s in sizes)))
    for label, (ecosystem, make) in CASES.items():
        if ecosystem not in only or (args.cases and not any(c in label for c in args.cases.split(","))):
            continue
        if ecosystem not in scenarios:
            scenarios[ecosystem] = scenario(ecosystem)
        for level in args.levels.split(","):
            cells = []
            for size in sizes:
                project = os.path.join(work, "project")
                state = os.path.join(work, "state")
                os.makedirs(project)
                os.makedirs(state)
                write_project(project, ecosystem, make(size))
                _, cpu, _, _, _ = fake_run.run(binary, ["--format", "json", "-t", level], project,
                                               scenarios[ecosystem], work, state, ok_codes=(0, 1))
                if args.instructions:
                    count = fake_run.instructions_of_run(counts)
                    cells.append("%7.2f G %6.3f G/M" % (count / 1e9, count / 1e3 / size))
                else:
                    cells.append("%6.2f s %5.2f s/M" % (cpu, cpu * 1e6 / size))
                shutil.rmtree(project)
                shutil.rmtree(state)
            print("%-24s %-7s %s" % (label, level, "  ".join(cells)), flush=True)
finally:
    shutil.rmtree(work, ignore_errors=True)
