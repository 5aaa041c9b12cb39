#!/usr/bin/env python3
"""Peak memory and wall time of whole runs on large inputs:

- "json": one package.json of SIZE MB with a `packageManager` pin, in three shapes: one long string, many
  small objects, and a dependencies object of local paths ("file:..." entries, which make no request and have
  no row), with every lookup refused (the proxy is a closed port), so that only reading, scanning and
  planning count; the peak is also given as a multiple of the file's size;
- "edits": the same three files with three dependencies that the fake internet offers updates for (the string
  shape also with an update of the `packageManager` pin besides), and a .nvmrc of PIN MB whose first line is
  a version the fake Node index has an update for, each run once to check (no -u) and once with -u (the file
  is written anew before each run); peak RSS, CPU time (user + system) and wall time, and the peak as a
  multiple of the file's size;
- "toml": TOML manifests of SIZE MB whose bulk needs no lookup, with three dependencies that the fake
  internet offers updates for, each run once to check and once with -u as in "edits": a Cargo.toml whose
  [dependencies] are path entries (`lN = { path = "../vendor/lN" }`), a pyproject.toml whose Poetry
  dependencies are path entries, a version catalog (gradle/libs.versions.toml) with unused [versions] keys,
  the same catalog with one library that names its version by `version.ref` (and a build file that uses
  it), and a pyproject.toml with a [tool.filler] table of strings; a package.json of the same size whose
  dependencies are "file:" entries is run beside them as the yardstick (`--toml-size 0` gives the
  program's fixed base, which the multiples include);
- "long": a package.json of LONG MB whose one dependency's version is a dotted text filling the file
  ("1.1.1.…"), alone and beside the three dependencies that update, run once with the registry not knowing
  the package and once with it answering, each once to check and once with -u as in "edits";
- "clauses": manifests of CLAUSES MB holding one constraint of many clauses beside the three dependencies
  that update (npm `||` lists and hyphen ranges, PEP 508 and Poetry clause lists, Poetry `||` lists, a Cargo
  comparator list, and a PEP 508 extras list of EXTRAS MB), whose own package the registry knows, each run once
  to check and once with -u as in "edits";
- "gradle": Gradle trees of FILES build files at depth DEPTH below a settings.gradle, in two layouts: every
  build file in its own folder below one shared chain of folders ("shared"), and every build file at the end
  of a chain of its own ("spread").

Usage: bench/run_memory.py BINARY [--size 200] [--pin 50] [--files 500] [--depths 10,60]
                           [--toml-size 5] [--long 20] [--clauses 6] [--extras 20]
                           [--only json,edits,toml,long,clauses,gradle]
"""
import argparse, json, os, resource, shutil, subprocess, tempfile, time

import fake_run

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--size", type=int, default=200, help="package.json size in MB")
ap.add_argument("--pin", type=int, default=50, help=".nvmrc size in MB")
ap.add_argument("--toml-size", type=int, default=5, help="TOML manifest size in MB")
ap.add_argument("--long", type=int, default=20, help="size in MB of the package.json with one long version")
ap.add_argument("--clauses", type=int, default=6, help="size in MB of the manifests with one long constraint")
ap.add_argument("--extras", type=int, default=20, help="size in MB of the pyproject with one long extras list")
ap.add_argument("--cases", default="", help="only the clause shapes whose label holds one of these texts")
ap.add_argument("--files", type=int, default=500, help="Gradle build files per tree")
ap.add_argument("--depths", default="10,60")
ap.add_argument("--only", default="json,edits,toml,long,clauses,gradle")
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


# The large files are written in pieces and never held here: a child's peak RSS counts the pages it
# shared with this process before it started the binary.
def write_package_json(path, shape, size, dependencies=None):
    with open(path, "w") as f:
        f.write('{"name": "big", "version": "1.0.0",\n')
        if shape == "local":
            # The dependencies object is the big part: local paths, which make no request and no row.
            f.write('"dependencies": {')
            for name, version in (dependencies or {}).items():
                f.write('%s: %s, ' % (json.dumps(name), json.dumps(version)))
            written, n = 0, 0
            while written < size:
                piece = "".join('"local-%d": "file:../vendor/local-%d", ' % (i, i) for i in range(n, n + 10000))
                f.write(piece)
                written += len(piece)
                n += 10000
            f.write('"local-last": "file:../vendor/local-last"},\n')
        elif dependencies:
            f.write('"dependencies": %s,\n' % json.dumps(dependencies))
        if shape == "string":
            f.write('"description": "')
            piece = "x" * (1 << 20)
            for _ in range(size >> 20):
                f.write(piece)
            f.write('",\n')
        elif shape == "objects":
            item = '{"a": 1, "b": "c"}'
            count = size // (len(item) + 2)
            f.write('"config": [' + item)
            piece = (", " + item) * 10000
            for _ in range((count - 1) // 10000):
                f.write(piece)
            f.write((", " + item) * ((count - 1) % 10000))
            f.write("],\n")
        f.write('"packageManager": "pnpm@9.1.0"}\n')
    return os.path.getsize(path)


def package_json(shape, size):
    project = os.path.join(work, "pkg-" + shape)
    os.makedirs(project)
    return project, write_package_json(os.path.join(project, "package.json"), shape, size)


# Three dependencies with an update each, and a Node index with one for the pin.
UPDATED = {"dep-a": "^1.0.0", "dep-b": "~1.0.0", "dep-c": "1.0.0"}


def npm_document(name):
    return {"name": name, "dist-tags": {"latest": "2.0.0"},
            "versions": {v: {"name": name, "version": v} for v in ("1.0.0", "1.0.1", "2.0.0")}}


def edits_scenario(pin_update=False):
    names = list(UPDATED) + (["pnpm"] if pin_update else [])
    routes = [{"host": "registry.npmjs.org", "path": "/" + name, "json": npm_document(name)} for name in names]
    if pin_update:
        routes[-1]["json"]["versions"]["9.2.0"] = {"name": "pnpm", "version": "9.2.0"}
        routes[-1]["json"]["dist-tags"]["latest"] = "9.2.0"
    routes.append({"host": "nodejs.org", "path": "/dist/index.json", "json": [
        {"version": "v22.12.0", "date": "2024-12-03", "files": [], "npm": "10.9.0", "lts": "Jod", "security": False},
        {"version": "v20.18.1", "date": "2024-11-20", "files": [], "npm": "10.8.2", "lts": "Iron", "security": False}]})
    path = os.path.join(work, "scenario.json")
    with open(path, "w") as f:
        json.dump({"routes": routes}, f)
    return path


def write_nvmrc(path, size):
    with open(path, "w") as f:
        f.write("20.18.0\n")
        line = "# " + "n" * 1021 + "\n"
        piece = line * 1024
        for _ in range(size >> 20):
            f.write(piece)
    return os.path.getsize(path)


def run_edits(label, name, write, size, pin_update=False, scenario=None):
    scenario = scenario or edits_scenario(pin_update)
    for extra in ([], ["-u"]):
        project = os.path.join(work, "edits")
        state = os.path.join(work, "state")
        os.makedirs(project)
        os.makedirs(state)
        path = os.path.join(project, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size_bytes = write(path, size)
        with open(path, "rb") as f:
            before = f.read(4096)
        wall, cpu, rss, _, _ = fake_run.run(binary, ["--format", "json"] + extra, project, scenario, work, state,
                                            ok_codes=(0, 1))
        peak = rss * (1 << 20)
        with open(path, "rb") as f:
            changed = f.read(4096) != before
        print("%-24s %6.0f MB %-6s: %6.2f s wall, %6.2f s CPU, peak %7.1f MB = %4.2fx the file%s"
              % (label, mb(size_bytes), "-u" if extra else "check", wall, cpu, rss, peak / size_bytes,
                 " (written)" if changed else ""))
        shutil.rmtree(project)
        shutil.rmtree(state)


# The TOML shapes: three registry dependencies with an update each, and padding that asks nothing.
TOML_UPDATED = ("dep-a", "dep-b", "dep-c")


def write_padded(path, head, line, size, tail=""):
    """Writes `head`, then `line % (n, n)` for n = 0, 1, ... until `size` bytes, then `tail`."""
    with open(path, "w") as f:
        f.write(head)
        written, n = len(head), 0
        while written < size:
            piece = "".join(line % (i, i) for i in range(n, n + 10000))
            f.write(piece)
            written += len(piece)
            n += 10000
        f.write(tail)
    return os.path.getsize(path)


def write_cargo_paths(path, size):
    head = '[package]\nname = "big"\nversion = "0.1.0"\n\n[dependencies]\n'
    head += "".join('%s = "1.0.0"\n' % name for name in TOML_UPDATED)
    return write_padded(path, head, 'l%d = { path = "../vendor/l%d" }\n', size)


def write_poetry_paths(path, size):
    head = '[tool.poetry]\nname = "big"\nversion = "0.1.0"\n\n[tool.poetry.dependencies]\npython = "^3.8"\n'
    head += "".join('%s = "^1.0.0"\n' % name for name in TOML_UPDATED)
    return write_padded(path, head, 'l%d = { path = "../vendor/l%d" }\n', size)


def write_catalog_versions(path, size):
    head = "[libraries]\n" + "".join('%s = { module = "org.example:%s", version = "1.0.0" }\n' % (name, name)
                                     for name in TOML_UPDATED)
    return write_padded(path, head + "\n[versions]\n", 'unused-%d = "1.0.%d"\n', size)


def write_catalog_ref(path, size):
    head = ('[libraries]\nused = { module = "com.ex:lib-0000", version.ref = "libv" }\n'
            + "".join('%s = { module = "org.example:%s", version = "1.0.0" }\n' % (name, name) for name in TOML_UPDATED))
    return write_padded(path, head + '\n[versions]\nlibv = "1.0.0"\n', 'unused-%d = "1.0.%d"\n', size)


def write_catalog_ref_project(path, size):
    project = os.path.dirname(os.path.dirname(path))
    with open(os.path.join(project, "build.gradle.kts"), "w") as f:
        f.write("dependencies {\n  implementation(libs.used)\n}\n")
    return write_catalog_project(path, size, write_catalog_ref)


def write_pyproject_filler(path, size):
    head = '[project]\nname = "big"\nversion = "0.1.0"\ndependencies = [%s]\n\n[tool.filler]\n' % ", ".join(
        '"%s>=1.0.0"' % name for name in TOML_UPDATED)
    return write_padded(path, head, 'f%d = "filler text %d"\n', size)


def toml_scenario(ecosystem, names=TOML_UPDATED):
    routes = []
    for name in names:
        if ecosystem == "cargo":
            doc = {"versions": [{"num": v, "yanked": False, "created_at": "2024-01-0%dT00:00:00Z" % (i + 1)}
                                for i, v in enumerate(["2.0.0", "1.0.1", "1.0.0"])]}
            routes.append({"host": "crates.io", "path": "/api/v1/crates/%s/versions" % name, "json": doc})
        elif ecosystem == "pypi":
            releases = {v: [{"upload_time_iso_8601": "2024-01-0%dT00:00:00Z" % (i + 1), "yanked": False}]
                        for i, v in enumerate(["1.0.0", "1.0.1", "2.0.0"])}
            routes.append({"host": "pypi.org", "path": "/pypi/%s/json" % name,
                           "json": {"info": {"version": "2.0.0"}, "releases": releases}})
        else:
            versions = "".join("      <version>%s</version>\n" % v for v in ("1.0.0", "1.0.1", "2.0.0"))
            routes.append({"host": "repo.maven.apache.org", "path": "/maven2/org/example/%s/maven-metadata.xml" % name,
                           "headers": {"Content-Type": "application/xml"},
                           "body": "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <versioning>\n"
                                   "    <versions>\n" + versions + "    </versions>\n  </versioning>\n</metadata>\n"})
    path = os.path.join(work, "scenario.json")
    with open(path, "w") as f:
        json.dump({"routes": routes}, f)
    return path


def write_clauses(kind, unit, size, head="", tail=""):
    """A manifest of `kind` whose one dependency "long" is `head`, then `unit` for i = 0, 1, ... up to
    `size` bytes (`unit.format(i // 1000, i % 1000)`), then `tail`, beside the three dependencies that update."""
    def write(path, size=size):
        with open(path, "w") as f:
            if kind == "npm":
                f.write('{"dependencies": {%s, "long": "%s' % (", ".join('"%s": "^1.0.0"' % n for n in TOML_UPDATED), head))
                end = '%s"}}\n' % tail
            elif kind == "cargo":
                f.write('[package]\nname = "big"\nversion = "0.1.0"\n\n[dependencies]\n'
                        + "".join('%s = "1.0.0"\n' % n for n in TOML_UPDATED) + 'long = "' + head)
                end = tail + '"\n'
            elif kind == "pep508":
                f.write('[project]\nname = "big"\nversion = "0.1.0"\ndependencies = [%s, "long'
                        % ", ".join('"%s>=1.0.0"' % n for n in TOML_UPDATED) + head)
                end = tail + '"]\n'
            else:
                f.write('[tool.poetry]\nname = "big"\nversion = "0.1.0"\n\n[tool.poetry.dependencies]\n'
                        'python = "^3.8"\n' + "".join('%s = "^1.0.0"\n' % n for n in TOML_UPDATED) + 'long = "' + head)
                end = tail + '"\n'
            written, n = 0, 0
            while written < size:
                piece = "".join(unit.format(i // 1000, i % 1000) for i in range(n, n + 10000))
                f.write(piece)
                written += len(piece)
                n += 10000
            f.write(end)
        return os.path.getsize(path)
    return write


# label -> (ecosystem of the registry, file name, writer)
CLAUSES = [
    ("npm || list", "npm", "package.json", lambda mb_: write_clauses("npm", "1.{0}.{1} || ", mb_, tail="1.0.0")),
    ("npm hyphen ranges", "npm", "package.json",
     lambda mb_: write_clauses("npm", "1.0.{1} - 1.0.{1} || ", mb_, tail="1.0.0 - 1.0.0")),
    ("PEP 508 clauses", "pypi", "pyproject.toml",
     lambda mb_: write_clauses("pep508", "!=1.{0}.{1},", mb_, head=">=1.0,", tail="!=0.9")),
    ("PEP 508 extras", "pypi", "pyproject.toml", lambda mb_: write_clauses("pep508", "a,", mb_, head="[", tail="a]>=1.0")),
    ("Poetry clauses", "pypi", "pyproject.toml", lambda mb_: write_clauses("poetry", ">=1.{0}.{1},", mb_, tail=">=1.0.0")),
    ("Poetry || list", "pypi", "pyproject.toml", lambda mb_: write_clauses("poetry", "^1.{0}.{1} || ", mb_, tail="^1.0.0")),
    ("Cargo comparators", "cargo", "Cargo.toml", lambda mb_: write_clauses("cargo", ">=1.{0}.{1}, ", mb_, tail=">=1.0.0")),
]


def write_long_version(path, size, dependencies=None):
    with open(path, "w") as f:
        f.write('{"dependencies": {%s"big": "1' % "".join('"%s": "%s", ' % item for item in (dependencies or {}).items()))
        piece = ".1" * (1 << 19)
        for _ in range(size >> 20):
            f.write(piece)
        f.write('"}}\n')
    return os.path.getsize(path)


def write_catalog_project(path, size, write_catalog=write_catalog_versions):
    with open(os.path.join(os.path.dirname(os.path.dirname(path)), "settings.gradle.kts"), "w") as f:
        f.write('dependencyResolutionManagement { repositories { mavenCentral() } }\nrootProject.name = "big"\n')
    return write_catalog(path, size)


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
        for shape in ("string", "objects", "local"):
            project, size = package_json(shape, args.size << 20)
            wall, peak, code = run(project, [])
            print("package.json %-7s %6.0f MB: %6.2f s, peak %7.1f MB = %4.2fx the file (exit %d)"
                  % (shape, mb(size), wall, mb(peak), peak / size, code))
            shutil.rmtree(project)
    if "edits" in only:
        for shape in ("string", "objects", "local"):
            run_edits("package.json %s +3" % shape, "package.json",
                      lambda path, size, shape=shape: write_package_json(path, shape, size, UPDATED), args.size << 20)
        # The packageManager pin updated too: its edit and those of the dependencies are two passes.
        run_edits("package.json string +3+pin", "package.json",
                  lambda path, size: write_package_json(path, "string", size, UPDATED), args.size << 20, True)
        run_edits(".nvmrc, version first", ".nvmrc", write_nvmrc, args.pin << 20)
    if "toml" in only:
        size = args.toml_size << 20
        for label, name, write, ecosystem in (
                ("Cargo.toml path deps", "Cargo.toml", write_cargo_paths, "cargo"),
                ("pyproject Poetry paths", "pyproject.toml", write_poetry_paths, "pypi"),
                ("catalog unused versions", "gradle/libs.versions.toml", write_catalog_project, "maven"),
                ("catalog version.ref", "gradle/libs.versions.toml", write_catalog_ref_project, "maven"),
                ("pyproject tool.filler", "pyproject.toml", write_pyproject_filler, "pypi")):
            run_edits(label, name, write, size, scenario=toml_scenario(ecosystem))
        # The yardstick: a package.json of the same size that asks as little.
        run_edits("package.json local +3", "package.json",
                  lambda path, size: write_package_json(path, "local", size, UPDATED), size)
    if "long" in only:
        for label, names, beside in (("long version, unknown", [], None), ("long version, answered", ["big"], None),
                                     ("long unknown +3", list(UPDATED), UPDATED),
                                     ("long answered +3", ["big"] + list(UPDATED), UPDATED)):
            path = os.path.join(work, "scenario.json")
            with open(path, "w") as f:
                json.dump({"routes": [{"host": "registry.npmjs.org", "path": "/" + name, "json": npm_document(name)}
                                      for name in names]}, f)
            run_edits(label, "package.json", lambda path, size, beside=beside: write_long_version(path, size, beside),
                      args.long << 20, scenario=path)
    if "clauses" in only:
        for label, ecosystem, name, make in CLAUSES:
            if args.cases and not any(c in label for c in args.cases.split(",")):
                continue
            size = (args.extras if "extras" in label else args.clauses) << 20
            names = list(TOML_UPDATED) + ["long"]
            if ecosystem == "npm":
                path = os.path.join(work, "scenario.json")
                with open(path, "w") as f:
                    json.dump({"routes": [{"host": "registry.npmjs.org", "path": "/" + n, "json": npm_document(n)}
                                          for n in names]}, f)
            else:
                path = toml_scenario(ecosystem, names)
            run_edits(label, name, make(size), size, scenario=path)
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
