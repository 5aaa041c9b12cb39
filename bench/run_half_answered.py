#!/usr/bin/env python3
"""Whole-run benchmark of long manifests whose lookups half succeed: the fake internet answers every other
name with an update and has no document for the rest, so that each run plans edits beside failed rows,
which is where a failure withdraws the edits that depend on it. Shapes, each with N declarations:

- "pyproject": a pyproject.toml whose [project] dependencies array holds "pI>=1.0" for every I;
- "gradle": a build.gradle with one `implementation "com.example:libI:1.0.0"` line for every I;
- "catalog": a version catalog with a [versions] key and a library using it by `version.ref` for every I,
  beside an empty build.gradle.

Each size runs once to check and once with -u (on a fresh copy). Reports the CPU time (user + system) of each
run and its time per declaration: a run that is linear in its declarations keeps that figure flat as N grows.

With --answered-every K only one name in K is answered (the Gradle shapes at 50000 declarations and more with
K = 10 show whether handling Maven answers stays flat per row).

Usage: bench/run_half_answered.py BINARY [--sizes 1000,2000,4000] [--shapes pyproject,gradle,catalog]
                                  [--answered-every 2]
"""
import argparse, collections, json, os, shutil, tempfile

import fake_run

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--sizes", default="1000,2000,4000")
ap.add_argument("--shapes", default="pyproject,gradle,catalog")
ap.add_argument("--answered-every", type=int, default=2, help="the fake internet answers one name in this many")
args = ap.parse_args()
binary = os.path.abspath(args.binary)
sizes = [int(s) for s in args.sizes.split(",")]


def pypi_doc(name):
    files = [{"filename": name + ".tar.gz", "packagetype": "sdist", "yanked": False,
              "upload_time_iso_8601": "2024-01-01T00:00:00.000000Z"}]
    return {"info": {"name": name, "version": "2.0.0"}, "releases": {"1.0": files, "2.0.0": files}}


def maven_metadata(artifact):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<metadata><groupId>com.example</groupId><artifactId>%s'
            '</artifactId><versioning><latest>2.0.0</latest><release>2.0.0</release><versions><version>1.0.0'
            '</version><version>2.0.0</version></versions></versioning></metadata>\n' % artifact)


def routes(n):
    out = []
    for i in range(0, n, args.answered_every):
        out.append({"host": "pypi.org", "path": "/pypi/p%d/json" % i, "json": pypi_doc("p%d" % i)})
        out.append({"host": "repo.maven.apache.org", "path": "/maven2/com/example/lib%d/maven-metadata.xml" % i,
                    "body": maven_metadata("lib%d" % i)})
    return out


def pyproject(n):
    deps = "".join('  "p%d>=1.0",\n' % i for i in range(n))
    return {"pyproject.toml": '[project]\nname = "x"\nversion = "0.1.0"\ndependencies = [\n' + deps + "]\n"}


def gradle(n):
    deps = "".join('  implementation "com.example:lib%d:1.0.0"\n' % i for i in range(n))
    return {"build.gradle": "repositories { mavenCentral() }\ndependencies {\n" + deps + "}\n",
            "settings.gradle": ""}


def catalog(n):
    versions = "".join('v%d = "1.0.0"\n' % i for i in range(n))
    libraries = "".join('l%d = { module = "com.example:lib%d", version.ref = "v%d" }\n' % (i, i, i)
                        for i in range(n))
    return {"gradle/libs.versions.toml": "[versions]\n" + versions + "[libraries]\n" + libraries,
            "build.gradle": "repositories { mavenCentral() }\n", "settings.gradle": ""}


SHAPES = {"pyproject": (pyproject, []), "gradle": (gradle, ["-d"]), "catalog": (catalog, ["-d"])}

work = tempfile.mkdtemp(prefix="qr-bench-half-")
try:
    scenario = os.path.join(work, "scenario.json")
    with open(scenario, "w") as f:
        json.dump({"routes": routes(max(sizes))}, f)
    for shape in args.shapes.split(","):
        make, extra = SHAPES[shape]
        for n in sizes:
            for update in (False, True):
                project = os.path.join(work, "%s-%d" % (shape, n))
                shutil.rmtree(project, ignore_errors=True)
                for rel, text in make(n).items():
                    path = os.path.join(project, rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write(text)
                state = os.path.join(work, "state-%s-%d-%d" % (shape, n, update))
                os.makedirs(state)
                arguments = extra + ["--format", "json"] + (["-u"] if update else [])
                _, cpu, rss, out, _ = fake_run.run(binary, arguments, project, scenario, work, state, ok_codes=(0, 1))
                with open(out) as f:
                    statuses = collections.Counter(row["status"] for row in json.load(f))
                print("%-9s N=%5d %-5s: cpu %6.2fs = %6.1f us per declaration, peak %4.0f MB, %s"
                      % (shape, n, "-u" if update else "check", cpu, cpu * 1e6 / n, rss, dict(sorted(statuses.items()))),
                      flush=True)
finally:
    shutil.rmtree(work)
