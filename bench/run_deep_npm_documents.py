#!/usr/bin/env python3
"""Whole-run benchmark of --deep over a monorepo of package.json files that share large registry documents, the
way real ones do: by default 100 manifests naming 503 distinct npm packages whose documents weigh 153 MB in all
(a dozen between 1 and 21 MB, more than the 64 MiB body budget together, and many small ones), served by the
fake npm registry without latency. Reports per binary the bytes the registry sent against the distinct
documents' total, the requests per document, wall and CPU time and peak memory. With several binaries (for
example the build before and after a change) each is measured in turn, their JSON reports must be byte-equal,
and the wall times are compared with the first.

Usage: bench/run_deep_npm_documents.py BINARY [BINARY...] [--manifests 100] [--scale 1.0] [--runs 3] [--gzip]
  --scale multiplies every document's size (0.1 for a quick look).
"""
import argparse, json, os, random, shutil, sys, tempfile

from fake_run import run_deep

ap = argparse.ArgumentParser()
ap.add_argument("binaries", nargs="+")
ap.add_argument("--manifests", type=int, default=100)
ap.add_argument("--scale", type=float, default=1.0)
ap.add_argument("--runs", type=int, default=3)
ap.add_argument("--gzip", action="store_true", help="serve the documents gzip-encoded when asked")
args = ap.parse_args()
binaries = [os.path.abspath(b) for b in args.binaries]
rng = random.Random(20)
MB = 1000 * 1000

# (count, size in MB, share of manifests naming each): a few heavy frameworks and toolchains that most
# packages of a monorepo use, a middle tier, and a long tail of small packages.
tiers = [(1, 21.0, 0.6), (1, 16.0, 0.5), (1, 12.0, 0.5), (1, 9.0, 0.4), (1, 7.0, 0.4), (1, 5.5, 0.3),
         (1, 4.0, 0.3), (1, 3.0, 0.3), (1, 2.5, 0.2), (1, 2.0, 0.2), (1, 1.5, 0.2), (1, 1.0, 0.2),
         (60, 0.65, 0.08), (431, 0.075, 0.02)]

work = tempfile.mkdtemp(prefix="qr-bench-deep-docs-")
docs_root = os.path.join(work, "documents")
host_dir = os.path.join(docs_root, "registry.npmjs.org")
os.makedirs(host_dir)


def write_document(name, size):
    """An npm package document of about `size` bytes: the weight is in the per-version manifests, as in the real
    registry, so that reading it means skipping megabytes of values."""
    filler = "x" * 600
    entry = lambda v: {"name": name, "version": v, "description": filler,
                       "dist": {"tarball": "https://registry.npmjs.org/%s/-/%s-%s.tgz" % (name, name, v),
                                "shasum": "0" * 40, "integrity": "sha512-" + "A" * 86},
                       "dependencies": {"dep-a": "^1.0.0", "dep-b": "^2.0.0"}}
    one = len(json.dumps({"1.0.0": entry("1.0.0")}))
    count = max(3, int(size / one))
    versions = ["%d.%d.%d" % (1 + i // 400, (i // 20) % 20, i % 20) for i in range(count)]
    doc = {"name": name, "dist-tags": {"latest": versions[-1]}, "versions": {v: entry(v) for v in versions}}
    text = json.dumps(doc, separators=(",", ":"))
    with open(os.path.join(host_dir, name), "w") as f:
        f.write(text)
    return len(text), versions[-1]


packages = []  # (name, share)
for t, (count, size_mb, share) in enumerate(tiers):
    for i in range(count):
        name = "pkg-t%02d-%03d" % (t, i)
        size, latest = write_document(name, size_mb * MB * args.scale)
        packages.append((name, share, size, latest))
doc_bytes = {name: size for name, _, size, _ in packages}
total_bytes = sum(doc_bytes.values())

project = os.path.join(work, "project")
wanted = [[] for _ in range(args.manifests)]
for k, (name, share, _, _) in enumerate(packages):
    users = max(1, round(share * args.manifests))
    # Every package is named somewhere; the popular ones by many manifests, spread over the tree.
    for m in rng.sample(range(args.manifests), users):
        wanted[m].append(name)
for m, names in enumerate(wanted):
    d = os.path.join(project, "packages", "group-%02d" % (m % 10), "app-%03d" % m)
    os.makedirs(d)
    deps = {n: "^1.0.0" for n in names}
    with open(os.path.join(d, "package.json"), "w") as f:
        json.dump({"name": "app-%03d" % m, "version": "0.1.0", "dependencies": deps}, f, indent=2)
declarations = sum(len(w) for w in wanted)

scenario = os.path.join(work, "scenario.json")
with open(scenario, "w") as f:
    json.dump({"documents": "documents", "encoding": "gzip"} if args.gzip else {"documents": "documents"}, f)


def run_once(binary, state):
    elapsed, cpu, peak, out, requests = run_deep(binary, project, scenario, work, state)
    counts, sent = {}, 0
    for e in requests:
        counts[e["target"]] = counts.get(e["target"], 0) + 1
        sent += e["body_bytes"]
    return elapsed, cpu, peak, out, counts, sent


print("deep run: %d package.json files, %d declarations of %d distinct npm documents, %.0f MB in all (largest "
      "%.1f MB), %s, best of %d" % (args.manifests, declarations, len(packages), total_bytes / MB,
                                    max(doc_bytes.values()) / MB, "gzip" if args.gzip else "identity", args.runs))
first_out, first_wall = None, None
for b, binary in enumerate(binaries):
    walls, cpus, rss = [], [], 0
    for run in range(args.runs):
        elapsed, cpu, peak, out, counts, sent = run_once(binary, os.path.join(work, "state-%d-%d" % (b, run)))
        rss = max(rss, peak)
        rows = json.loads(out)
        assert len(rows) == declarations, "expected %d rows, got %d" % (declarations, len(rows))
        assert sorted(counts) == sorted("/" + n for n in doc_bytes), "not every document was fetched"
        if first_out is None:
            first_out = out
        elif out != first_out:
            sys.exit("the JSON report of %s differs from the first run's" % binary)
        walls.append(elapsed)
        cpus.append(cpu)
    refetched = sum(1 for c in counts.values() if c > 1)
    # Documents served, counted at their own size, so that the figure means the same with --gzip.
    served = sum(c * doc_bytes[t[1:]] for t, c in counts.items())
    print("%s:\n  served %.0f MB of documents for %.0f MB distinct (%.2fx), %.0f MB on the wire; %d requests for %d "
          "documents, %d fetched more than once (at most %d times)\n  wall best %.2fs median %.2fs, cpu %.2fs, "
          "peak RSS %.0f MB"
          % (binary, served / MB, total_bytes / MB, served / total_bytes, sent / MB, sum(counts.values()),
             len(counts), refetched, max(counts.values()), min(walls), sorted(walls)[len(walls) // 2], min(cpus),
             rss))
    if first_wall is None:
        first_wall = min(walls)
    else:
        print("  wall time %.2fx the first binary's" % (min(walls) / first_wall))
if len(binaries) > 1:
    print("JSON reports byte-equal across binaries")
shutil.rmtree(work)
