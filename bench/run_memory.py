#!/usr/bin/env python3
"""Peak memory and wall time of whole runs on large inputs, with every lookup refused (the proxy is a
closed port), so that only reading, scanning and planning count:

- one package.json of SIZE MB with a `packageManager` pin, in two shapes: one long string, and many small
  objects; the peak is also given as a multiple of the file's size;
- Gradle trees of FILES build files at depth DEPTH below a settings.gradle, in two layouts: every build
  file in its own folder below one shared chain of folders ("shared"), and every build file at the end of
  a chain of its own ("spread").

Usage: bench/run_memory.py BINARY [--size 200] [--files 500] [--depths 10,60] [--only json,gradle]
"""
import argparse, json, os, resource, shutil, subprocess, tempfile, time

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--size", type=int, default=200, help="package.json size in MB")
ap.add_argument("--files", type=int, default=500, help="Gradle build files per tree")
ap.add_argument("--depths", default="10,60")
ap.add_argument("--only", default="json,gradle")
args = ap.parse_args()
binary = os.path.abspath(args.binary)
only = set(args.only.split(","))
work = tempfile.mkdtemp(prefix="qr-bench-memory-")


def run(project, extra):
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "NO_COLOR": "1", "HTTPS_PROXY": "http://127.0.0.1:9"}
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen([binary, "--format", "json"] + extra, cwd=project, env=env, stdout=null,
                                stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def package_json(shape, size):
    project = os.path.join(work, "pkg-" + shape)
    os.makedirs(project)
    path = os.path.join(project, "package.json")
    with open(path, "w") as f:
        f.write('{"name": "big", "version": "1.0.0",\n')
        if shape == "string":
            f.write('"description": "' + "x" * size + '",\n')
        else:
            item = '{"a": 1, "b": "c"}'
            count = size // (len(item) + 2)
            f.write('"config": [' + ", ".join([item] * count) + "],\n")
        f.write('"packageManager": "pnpm@9.1.0"}\n')
    return project, os.path.getsize(path)


def gradle_tree(layout, files, depth):
    project = os.path.join(work, "gradle-%s-%d" % (layout, depth))
    os.makedirs(project)
    with open(os.path.join(project, "settings.gradle"), "w") as f:
        f.write('rootProject.name = "deep"\n')
    build = 'plugins { id "com.android.application" version "8.5.0" }\n'
    for i in range(files):
        if layout == "shared":
            parts = ["level-%02d" % k for k in range(depth - 1)] + ["module-%04d" % i]
        else:
            parts = ["chain-%04d" % i] + ["level-%02d" % k for k in range(depth - 1)]
        d = os.path.join(project, *parts)
        os.makedirs(d)
        with open(os.path.join(d, "build.gradle"), "w") as f:
            f.write(build)
    return project


def mb(n):
    return n / (1 << 20)


try:
    if "json" in only:
        for shape in ("string", "objects"):
            project, size = package_json(shape, args.size << 20)
            wall, peak, code = run(project, [])
            print("package.json %-7s %6.0f MB: %6.2f s, peak %7.1f MB = %4.2fx the file (exit %d)"
                  % (shape, mb(size), wall, mb(peak), peak / size, code))
            shutil.rmtree(project)
    if "gradle" in only:
        for depth in (int(d) for d in args.depths.split(",")):
            for layout in ("shared", "spread"):
                project = gradle_tree(layout, args.files, depth)
                wall, peak, code = run(project, ["--deep"])
                print("gradle %-6s %4d files at depth %3d: %6.2f s, peak %7.1f MB (exit %d)"
                      % (layout, args.files, depth, wall, mb(peak), code))
                shutil.rmtree(project)
finally:
    shutil.rmtree(work, ignore_errors=True)
