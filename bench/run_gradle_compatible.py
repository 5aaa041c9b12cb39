#!/usr/bin/env python3
"""Whole-run benchmark of Gradle planning and the compatible search, against the fake internet.

Every build has six files: settings.gradle.kts (the plugin portal), build.gradle.kts (the Android Gradle
Plugin and the Kotlin Android plugin, not applied), app/build.gradle.kts (compileSdk), gradle.properties, the
wrapper properties and a .tool-versions JDK pin. The fake internet publishes `--per-line` releases of every
minor line of the AGP, Kotlin and Gradle (8.5 to 9.5 for AGP: the last line lies beyond the documented rules),
JDK 17, 21 and 25 releases with build metadata, and the Android levels 34 to 37. Cases:

  builds      `--builds` builds, each with its own JDK pin, answered; then the same with every lookup failing
              (CPU of each run and the ratio)
  long-lists  one build at `--long-per-line` releases per line; then ten builds under one shared JDK pin
  search      an AGP 8.5.0 build at three releases per line, and a verified AGP 9.3.0 / Kotlin 2.4.20 /
              Gradle 9.6.0 / SDK 35 build at thirty: the suggestion of each, or the diagnostic

Usage: bench/run_gradle_compatible.py BINARY [--cases builds,long-lists,search] [--builds 1000]
                                             [--per-line 3] [--long-per-line 300] [--runs 1]
"""
import argparse, json, os, shutil, tempfile

import fake_run

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("--cases", default="builds,long-lists,search")
ap.add_argument("--builds", type=int, default=1000)
ap.add_argument("--per-line", type=int, default=3)
ap.add_argument("--long-per-line", type=int, default=300)
ap.add_argument("--runs", type=int, default=1)
args = ap.parse_args()
args.binary = os.path.abspath(args.binary)
work = tempfile.mkdtemp(prefix="qr-bench-gradle-")

AGP_LINES = ["8.%d" % m for m in range(5, 14)] + ["9.%d" % m for m in range(0, 6)]
KOTLIN_LINES = ["2.0", "2.1", "2.2", "2.3", "2.4", "2.5"]
GRADLE_LINES = ["8.%d" % m for m in range(7, 15)] + ["9.%d" % m for m in range(0, 8)]
JDK_MAJORS = [17, 21, 25]
SDK_LEVELS = [34, 35, 36, 37]


def releases(lines, per_line, first_bare=False):
    out = []
    for line in lines:
        for p in range(per_line):
            out.append(line if (first_bare and p == 0) else "%s.%d" % (line, p))
    return out


def maven_metadata(versions):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <versioning>\n    <versions>\n" +
            "".join("      <version>%s</version>\n" % v for v in versions) +
            "    </versions>\n  </versioning>\n</metadata>\n")


def scenario(per_line, failing):
    path = os.path.join(work, "scenario-%d-%s.json" % (per_line, "fail" if failing else "ok"))
    if failing:
        routes = []  # every lookup gets 404
    else:
        agp = releases(AGP_LINES, per_line)
        kotlin = releases(KOTLIN_LINES, per_line)
        gradle = releases(GRADLE_LINES, per_line, first_bare=True)
        jdk = ["%d.0.%d+%d" % (major, p, 7 + p) for major in JDK_MAJORS for p in range(per_line)]
        android = "<sdk:sdk-repository>\n" + "".join(
            "  <remotePackage path=\"platforms;android-%d\"><display-name>API %d</display-name></remotePackage>\n"
            % (level, level) for level in SDK_LEVELS) + "</sdk:sdk-repository>\n"
        routes = [
            {"host": "plugins.gradle.org", "path": "/m2/com/android/tools/build/gradle/maven-metadata.xml",
             "body": maven_metadata(agp)},
            {"host": "plugins.gradle.org",
             "path": "/m2/org/jetbrains/kotlin/kotlin-gradle-plugin/maven-metadata.xml",
             "body": maven_metadata(kotlin)},
            {"host": "services.gradle.org", "path": "/versions/all",
             "json": [{"version": v, "snapshot": False} for v in reversed(gradle)]},
            {"host": "api.adoptium.net", "path": "/v3/info/release_versions", "any_query": True,
             "json": {"versions": [{"semver": v} for v in reversed(jdk)]}},
            {"host": "dl.google.com", "path": "/android/repository/repository2-1.xml", "body": android},
        ]
    with open(path, "w") as f:
        json.dump({"routes": routes}, f)
    return path


def write_build(root, agp, kotlin, gradle, sdk, jdk):
    files = {
        "settings.gradle.kts": "pluginManagement {\n    repositories {\n        gradlePluginPortal()\n    }\n}\n"
                               "rootProject.name = \"demo\"\ninclude(\":app\")\n",
        "build.gradle.kts": "plugins {\n    id(\"com.android.application\") version \"%s\" apply false\n"
                            "    id(\"org.jetbrains.kotlin.android\") version \"%s\" apply false\n}\n" % (agp, kotlin),
        "app/build.gradle.kts": "android {\n    compileSdk = %s\n}\n" % sdk,
        "gradle.properties": "org.gradle.jvmargs=-Xmx2g\n",
        "gradle/wrapper/gradle-wrapper.properties":
            "distributionUrl=https\\://services.gradle.org/distributions/gradle-%s-bin.zip\n" % gradle,
    }
    if jdk:
        files[".tool-versions"] = "java %s\n" % jdk
    for rel, text in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(text)


def make_tree(name, count, shared_jdk=False, agp="8.5.0", kotlin="2.0.20", gradle="8.7", sdk="34",
              jdk="17.0.2"):
    project = os.path.join(work, name)
    if shared_jdk:
        os.makedirs(project)
        with open(os.path.join(project, ".tool-versions"), "w") as f:
            f.write("java %s\n" % jdk)
    for i in range(count):
        write_build(os.path.join(project, "builds", "b%04d" % i), agp, kotlin, gradle, sdk,
                    None if shared_jdk else jdk)
    return project


def run_once(project, scenario_path, extra=()):
    state = tempfile.mkdtemp(dir=work)
    elapsed, cpu, rss, out_path, _ = fake_run.run(args.binary, ["--deep", "--format", "json-report", *extra],
                                                  project, scenario_path, work, state, ok_codes=(0, 1))
    with open(out_path, "rb") as f:
        report = json.load(f)
    shutil.rmtree(state)
    return elapsed, cpu, rss, report


def best_of(project, scenario_path, extra=()):
    runs = [run_once(project, scenario_path, extra) for _ in range(args.runs)]
    return min(r[0] for r in runs), min(r[1] for r in runs), max(r[2] for r in runs), runs[-1][3]


def summary(report):
    rows = report["items"]
    diags = [d["code"] for d in report["diagnostics"]]
    suggested = sum(1 for r in rows if r.get("compatible"))
    return "%d rows, %d with a compatible value, diagnostics %s" % (
        len(rows), suggested, {c: diags.count(c) for c in sorted(set(diags))})


cases = args.cases.split(",")
print("binary: %s" % args.binary)
if "builds" in cases:
    project = make_tree("builds", args.builds)
    ok = best_of(project, scenario(args.per_line, False))
    fail = best_of(project, scenario(args.per_line, True))
    print("%d builds, %d releases per line, lookups answered: wall %.2fs, cpu %.2fs, peak RSS %.0f MB; %s"
          % (args.builds, args.per_line, ok[0], ok[1], ok[2], summary(ok[3])))
    print("%d builds, every lookup failing:             wall %.2fs, cpu %.2fs, peak RSS %.0f MB; %s"
          % (args.builds, fail[0], fail[1], fail[2], summary(fail[3])))
    print("answered / failing CPU: %.2fx" % (ok[1] / fail[1]))
    shutil.rmtree(project)
if "long-lists" in cases:
    for count, shared in ((1, False), (10, True)):
        project = make_tree("long-%d" % count, count, shared_jdk=shared)
        r = best_of(project, scenario(args.long_per_line, False))
        print("%d build(s)%s, %d releases per line: wall %.2fs, cpu %.2fs, peak RSS %.0f MB; %s"
              % (count, " sharing one JDK pin" if shared else "", args.long_per_line, r[0], r[1], r[2],
                 summary(r[3])))
        shutil.rmtree(project)
if "search" in cases:
    searches = [
        ("AGP 8.5.0 build, 3 releases per line", 3, dict()),
        ("verified AGP 9.3.0 / Kotlin 2.4.20 / Gradle 9.6.0 / SDK 35 build, 30 releases per line", 30,
         dict(agp="9.3.0", kotlin="2.4.20", gradle="9.6.0", sdk="35")),
    ]
    for label, per_line, pins in searches:
        project = make_tree("search", 1, **pins)
        r = best_of(project, scenario(per_line, False), ["--compatible"])
        rows = r[3]["items"]
        chosen = ", ".join("%s %s" % (row["name"], row["compatible"]) for row in rows if row.get("compatible"))
        print("%s: wall %.2fs, cpu %.2fs; %s; suggestion: %s" % (label, r[0], r[1], summary(r[3]),
                                                                chosen or "none"))
        shutil.rmtree(project)
shutil.rmtree(work)
