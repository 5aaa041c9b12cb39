#!/usr/bin/env python3
"""Runs two quillrake binaries over the same trees through one fake internet and reports every case whose
exit code, stdout, stderr (timestamps and durations masked) or written files differ: a check that a change
alters no result it does not mean to.

The trees: the package.json files and npm registry documents that fetch_npm_corpus.py writes into WORK
(real dependencies of older releases of well-known packages), the mixed tree beside this script (`-d`, every
ecosystem, answered by the e2e tests' recorded documents), and the Android builds of a corpus directory
(answered by its registry/). Each runs at every target level with and without -u, as json-report and for
patch and latest as a table; the Android builds also with --compatible and --strict-compatibility.

usage: compare_reports.py OLD NEW --work WORK [--corpus DIR] [--only SUBSTR] [--jobs N] [--out DIR]
  first: fetch_npm_corpus.py WORK   (needs the npm registry)
Differing cases are written to --out as JSON, one file each, and listed on standard output.
"""
import re, argparse, hashlib, json, os, shutil, subprocess, sys, tempfile, concurrent.futures as cf, glob
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FI = os.path.join(REPO, "tests", "e2e", "fake_internet.py")
REC = os.path.join(REPO, "tests", "e2e", "recorded")
H = None  # --work
ANDROID = None  # --corpus

def trees():
    out = []
    for d in sorted(glob.glob(os.path.join(H, "npm", "*"))):
        out.append(("npm/" + os.path.basename(d), d, []))
    out.append(("mixed", os.path.join(HERE, "mixed"), ["-d"]))
    for d in sorted(glob.glob(os.path.join(ANDROID, "projects", "*")) if ANDROID else []):
        out.append(("android/" + os.path.basename(d), d, ["-d"]))
    return out

def cases():
    out = []
    for name, path, base in trees():
        for t in ["patch", "minor", "latest", "newest", "greatest"]:
            for up in ([], ["-u"]):
                out.append((f"{name} -t {t} {' '.join(up)} json-report", path, base + ["-t", t, "--format", "json-report"] + up))
                if t in ("latest", "patch"):
                    out.append((f"{name} -t {t} {' '.join(up)} table", path, base + ["-t", t] + up))
        if name.startswith("android/"):
            for extra in (["--compatible"], ["--strict-compatibility"]):
                for up in ([], ["-u"]):
                    out.append((f"{name} {' '.join(extra + up)}", path, base + extra + up + ["--format", "json-report"]))
    return out

def snapshot(root):
    files = {}
    for dp, dn, fn in os.walk(root):
        for f in fn:
            p = os.path.join(dp, f)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                files[rel] = "link:" + os.readlink(p)
            else:
                with open(p, "rb") as fh:
                    files[rel] = hashlib.sha256(fh.read()).hexdigest()
    return files

def run_one(binary, src, args, work, env):
    proj = os.path.join(work, "proj")
    if os.path.exists(proj):
        shutil.rmtree(proj)
    shutil.copytree(src, proj, symlinks=True)
    before = snapshot(proj)
    p = subprocess.run([binary] + args, cwd=proj, env=env, capture_output=True, timeout=600)
    after = snapshot(proj)
    changed = {k: after.get(k) for k in set(before) | set(after) if before.get(k) != after.get(k)}
    contents = {}
    for k, v in changed.items():
        fp = os.path.join(proj, k)
        if v and os.path.isfile(fp):
            contents[k] = open(fp, "rb").read().decode("utf-8", "replace")
    err = re.sub(r"(?m)^\d{4}-\d\d-\d\dT[0-9:.]+Z", "TS", p.stderr.decode("utf-8", "replace"))
    err = re.sub(r"after \d+ ms", "after N ms", err)
    return {"rc": p.returncode, "out": p.stdout.decode("utf-8", "replace"),
            "err": err, "changed": changed, "contents": contents}

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old"); ap.add_argument("new")
    ap.add_argument("--work", required=True)
    ap.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus", "android"))
    ap.add_argument("--only", action="append")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--out", default="/tmp/qrcmp-out")
    a = ap.parse_args()
    global H, ANDROID
    H = os.path.abspath(a.work)
    ANDROID = os.path.abspath(a.corpus) if os.path.isdir(a.corpus) else None
    state = tempfile.mkdtemp(prefix="qrcmp-state-")
    scen = os.path.join(state, "scenario.json")
    docs = [os.path.join(H, "docs")] + sorted(glob.glob(os.path.join(REC, "*")))
    if ANDROID:
        docs.append(os.path.join(ANDROID, "registry"))
    json.dump({"documents": docs}, open(scen, "w"))
    fi = subprocess.Popen([sys.executable, FI, "--cert-dir", os.path.join(state, "certs"), "--state-dir", state,
                           "--scenario", scen], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(fi.stdout.readline())
    proxy = f"http://127.0.0.1:{port}"
    env = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "HTTPS_PROXY": proxy, "https_proxy": proxy,
           "SSL_CERT_FILE": os.path.join(state, "certs", "ca.pem"), "NO_COLOR": "1"}
    todo = [c for c in cases() if not a.only or any(o in c[0] for o in a.only)]
    os.makedirs(a.out, exist_ok=True)
    def job(i_case):
        i, (name, src, args) = i_case
        work = os.path.join(state, "w%d" % i)
        os.makedirs(work, exist_ok=True)
        r_old = run_one(a.old, src, args, work, env)
        r_new = run_one(a.new, src, args, work, env)
        return name, args, r_old, r_new
    ndiff = 0
    with cf.ThreadPoolExecutor(a.jobs) as ex:
        for name, args, ro, rn in ex.map(job, enumerate(todo)):
            if ro != rn:
                ndiff += 1
                fn = os.path.join(a.out, name.replace("/", "_").replace(" ", "_") + ".json")
                json.dump({"args": args, "old": ro, "new": rn}, open(fn, "w"), indent=1)
                keys = [k for k in ro if ro[k] != rn[k]]
                print(f"DIFF {name}: {keys} rc {ro['rc']}->{rn['rc']}", flush=True)
    print(f"{len(todo)} cases, {ndiff} differ", flush=True)
    fi.stdin.close(); fi.terminate()
main()
