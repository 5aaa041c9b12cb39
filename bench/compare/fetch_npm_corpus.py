#!/usr/bin/env python3
"""Builds 25 real package.json files from older releases of well-known packages into WORK/npm/, and fetches
every npm registry document they name (and npm's, pnpm's and Yarn's own) into WORK/docs/registry.npmjs.org/,
for compare_reports.py. Needs the npm registry.

usage: fetch_npm_corpus.py WORK
"""
import json, os, sys, urllib.request, urllib.parse, concurrent.futures as cf
root = os.path.abspath(sys.argv[1])
PKGS = [("express","4.17.1"),("webpack","4.46.0"),("jest-cli","26.6.3"),("eslint","7.32.0"),("next","12.0.0"),
        ("vue","2.6.14"),("axios","0.21.1"),("mocha","8.4.0"),("karma","6.3.4"),("rollup","2.50.0"),
        ("vite","2.9.0"),("typeorm","0.2.30"),("react-scripts","4.0.3"),("nodemon","2.0.7"),("socket.io","4.0.0"),
        ("koa","2.13.0"),("@angular/cli","12.0.0"),("webpack-dev-server","3.11.2"),("gatsby","3.0.0"),
        ("babel-loader","8.2.2"),("ts-node","9.1.1"),("prettier","2.3.0"),("lerna","4.0.0"),
        ("@vue/cli-service","4.5.13"),("nuxt","2.15.7")]
def get(url, accept="application/json"):
    req = urllib.request.Request(url, headers={"Accept": accept})
    with urllib.request.urlopen(req, timeout=120) as r:
        return r.read()
def enc(name):
    return name.replace("/", "%2F")
names = set()
for pkg, ver in PKGS:
    doc = json.loads(get("https://registry.npmjs.org/%s/%s" % (enc(pkg), ver)))
    out = {"name": "probe-" + pkg.replace("/", "-").replace("@", ""), "version": "1.0.0"}
    for sec in ("dependencies", "devDependencies", "peerDependencies", "optionalDependencies"):
        if doc.get(sec):
            out[sec] = doc[sec]
            names.update(doc[sec].keys())
    d = os.path.join(root, "npm", pkg.replace("/", "__"))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "package.json"), "w") as f:
        json.dump(out, f, indent=2); f.write("\n")
names.update(["npm", "pnpm", "yarn"])
print(len(names), "names", file=sys.stderr)
base = os.path.join(root, "docs", "registry.npmjs.org")
os.makedirs(base, exist_ok=True)
def fetch(name):
    path = os.path.join(base, enc(name))
    if os.path.exists(path): return
    try:
        body = get("https://registry.npmjs.org/" + enc(name))
    except Exception as e:
        print("fail", name, e, file=sys.stderr); return
    with open(path + ".tmp", "wb") as f: f.write(body)
    os.replace(path + ".tmp", path)
with cf.ThreadPoolExecutor(16) as ex:
    list(ex.map(fetch, sorted(names)))
