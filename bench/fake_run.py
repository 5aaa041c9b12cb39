"""One whole `--deep --format json` run of a binary behind a fresh fake internet, for the benchmarks that time
such runs."""
import json, os, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
proxy_script = os.path.join(here, "..", "tests", "e2e", "fake_internet.py")


def run_deep(binary, project, scenario, work, state):
    """Runs `binary` in `project` against the fake internet serving `scenario`, with its certificates in `work`
    and its log in `state`; a run that fails ends the benchmark. Returns the wall and CPU seconds, the peak RSS
    in MB, the standard output and the proxy's "request" events."""
    proxy = subprocess.Popen([sys.executable, proxy_script, "--cert-dir", os.path.join(work, "certs"),
                              "--state-dir", state, "--scenario", scenario],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(proxy.stdout.readline())
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "NO_COLOR": "1",
           "HTTPS_PROXY": "http://127.0.0.1:%d" % port, "SSL_CERT_FILE": os.path.join(work, "certs", "ca.pem")}
    out_path, err_path = os.path.join(state, "out.json"), os.path.join(state, "err.txt")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen([binary, "--deep", "--format", "json"], cwd=project, env=env, stdout=out,
                                 stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
    proxy.stdin.close()
    proxy.wait()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("run failed (%d): %s" % (code, open(err_path, "rb").read().decode()[-2000:]))
    requests = []
    with open(os.path.join(state, "requests.jsonl")) as f:
        for line in f:
            e = json.loads(line)
            if e["event"] == "request":
                requests.append(e)
    with open(out_path, "rb") as f:
        out = f.read()
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, out, requests
