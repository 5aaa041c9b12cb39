#!/usr/bin/env python3
"""Whole-run benchmark of outsized text from outside: a pin file with one long line (default 50 MB of .nvmrc)
and an npm package whose dist-tags.latest is one long string (default 1 MB), each run in the table, JSON and
-vv forms against the fake registry. Reports the peak memory and wall time of each run and how many bytes it
wrote to standard output and standard error.

Usage: bench/run_outside_text.py BINARY [--pin-mb 50] [--tag-mb 1]
"""
import argparse, json, os, shutil, tempfile

import fake_run

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--pin-mb", type=int, default=50)
ap.add_argument("--tag-mb", type=int, default=1)
args = ap.parse_args()
args.binary = os.path.abspath(args.binary)

work = tempfile.mkdtemp(prefix="qr-bench-outside-")
scenario = os.path.join(work, "scenario.json")
# The large texts are written in pieces and never held here: a child's peak RSS counts the pages it
# shared with this process before it started the binary.
with open(scenario, "w") as f:
    f.write('{"routes": [{"host": "registry.npmjs.org", "path": "/big-tag", "json": {"name": "big-tag", '
            '"dist-tags": {"latest": "x')
    for _ in range(args.tag_mb):
        f.write("1" * (1024 * 1024))
    f.write('"}, "versions": {"1.0.0": {"version": "1.0.0"}}}}]}')


def write_pin(path):
    with open(path, "w") as f:
        f.write("v")
        for _ in range(args.pin_mb):
            f.write("1" * (1024 * 1024))
        f.write("\n")


def write_package_json(path):
    with open(path, "w") as f:
        json.dump({"dependencies": {"big-tag": "^1.0.0"}}, f)


projects = {
    "%d MB .nvmrc" % args.pin_mb: (".nvmrc", write_pin),
    "%d MB dist-tags.latest" % args.tag_mb: ("package.json", write_package_json),
}


def run_once(project, extra):
    state = tempfile.mkdtemp(dir=work)
    elapsed, _, rss, out_path, err_path = fake_run.run(args.binary, extra, project, scenario, work, state)
    return elapsed, rss, os.path.getsize(out_path), os.path.getsize(err_path)


for label, (name, write) in projects.items():
    project = os.path.join(work, "project")
    os.makedirs(project)
    write(os.path.join(project, name))
    for form in (["--format", "table"], ["--format", "json"], ["--format", "table", "-vv"]):
        elapsed, rss, out, err = run_once(project, form)
        print("%-22s %-18s peak RSS %6.0f MB, wall %6.2fs, stdout %9d bytes, stderr %9d bytes"
              % (label, " ".join(form), rss, elapsed, out, err))
    shutil.rmtree(project)
shutil.rmtree(work)
