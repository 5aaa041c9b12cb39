#!/usr/bin/env python3
"""Whole-run benchmark of named version references: a project with N named versions and N declarations
that each use one of them, in three shapes: a version catalog whose `[libraries]` use
`version.ref`, a Groovy build script whose dependencies interpolate `ext` variables ("g:aI:$vI" and
"g:aI:${vI}"), and a Kotlin build script whose dependencies interpolate `val` variables. Runs
`-d --format json` with every lookup failing at once (a proxy on a closed port), so the figure is the
project model's own cost. Reports the CPU time (user + system) of each run and its time per reference: a
resolution that is linear in the references keeps that figure flat as N grows.

Usage: bench/run_gradle_refs.py BINARY [--sizes 2000,4000,8000] [--shapes catalog,groovy,kotlin]
"""
import argparse, os, resource, shutil, subprocess, tempfile

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--sizes", default="2000,4000,8000")
ap.add_argument("--shapes", default="catalog,groovy,kotlin")
args = ap.parse_args()
binary = os.path.abspath(args.binary)


def catalog(n):
    versions = "".join('v%d = "1.%d.0"\n' % (i, i) for i in range(n))
    libraries = "".join('l%d = { module = "com.example:lib%d", version.ref = "v%d" }\n' % (i, i, i)
                        for i in range(n))
    return {"gradle/libs.versions.toml": "[versions]\n" + versions + "\n[libraries]\n" + libraries,
            "build.gradle": "", "settings.gradle": ""}


def groovy(n):
    ext = "".join("    v%d = '1.%d.0'\n" % (i, i) for i in range(n))
    deps = "".join(("    implementation \"g:a%d:$v%d\"\n" if i % 2 == 0 else
                    "    implementation \"g:a%d:${v%d}\"\n") % (i, i) for i in range(n))
    return {"build.gradle": "ext {\n" + ext + "}\ndependencies {\n" + deps + "}\n", "settings.gradle": ""}


def kotlin(n):
    vals = "".join('val v%d = "1.%d.0"\n' % (i, i) for i in range(n))
    deps = "".join('    implementation("g:a%d:$v%d")\n' % (i, i) for i in range(n))
    return {"build.gradle.kts": vals + "dependencies {\n" + deps + "}\n", "settings.gradle.kts": ""}


SHAPES = {"catalog": catalog, "groovy": groovy, "kotlin": kotlin}


def cpu_of(directory):
    env = dict(os.environ, HTTPS_PROXY="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([binary, "-d", "--format", "json"], cwd=directory, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


work = tempfile.mkdtemp(prefix="qr-bench-refs-")
try:
    print("%-8s %8s %10s %10s %14s" % ("shape", "N", "bytes", "CPU s", "us/reference"))
    for shape in args.shapes.split(","):
        for n in (int(s) for s in args.sizes.split(",")):
            directory = os.path.join(work, "%s-%d" % (shape, n))
            size = 0
            for name, text in SHAPES[shape](n).items():
                path = os.path.join(directory, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
                size += len(text)
            cpu = cpu_of(directory)
            print("%-8s %8d %10d %10.2f %14.1f" % (shape, n, size, cpu, cpu / n * 1e6), flush=True)
finally:
    shutil.rmtree(work)
