"""Whole runs of a binary behind a fresh fake internet, for the benchmarks that time such runs."""
import glob, json, os, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
proxy_script = os.path.join(here, "..", "tests", "e2e", "fake_internet.py")


def run(binary, arguments, project, scenario, work, state, ok_codes=(0,)):
    """Runs `binary` with `arguments` in `project` against the fake internet serving `scenario`, with its
    certificates in `work` and its log, standard output ("out") and standard error ("err") in `state`; an exit
    status outside `ok_codes` ends the benchmark. Returns the wall and CPU seconds, the peak RSS in MB and the
    paths of the output and error files."""
    proxy = subprocess.Popen([sys.executable, proxy_script, "--cert-dir", os.path.join(work, "certs"),
                              "--state-dir", state, "--scenario", scenario],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(proxy.stdout.readline())
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "NO_COLOR": "1",
           "HTTPS_PROXY": "http://127.0.0.1:%d" % port, "SSL_CERT_FILE": os.path.join(work, "certs", "ca.pem")}
    out_path, err_path = os.path.join(state, "out"), os.path.join(state, "err")
    usage_path = os.path.join(state, "usage")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        launcher = subprocess.Popen([sys.executable, "-c", _LAUNCH, usage_path, binary] + list(arguments),
                                    cwd=project, env=env, stdout=out, stderr=err)
        launcher.wait()
        elapsed = time.monotonic() - start
    proxy.stdin.close()
    proxy.wait()
    with open(usage_path) as f:
        code, cpu, rss_kb = json.load(f)
    if code not in ok_codes:
        sys.exit("run failed (%d): %s" % (code, open(err_path, "rb").read().decode()[-2000:]))
    return elapsed, cpu, rss_kb / 1024, out_path, err_path


# The binary is started by a small Python process of its own rather than by this one: a child's peak RSS
# counts the pages of the process it was started from, and this one may hold a large scenario.
_LAUNCH = """
import json, os, subprocess, sys
child = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(child.pid, 0)
with open(sys.argv[1], "w") as f:
    json.dump([os.waitstatus_to_exitcode(status), usage.ru_utime + usage.ru_stime, usage.ru_maxrss], f)
"""


def run_deep(binary, project, scenario, work, state):
    """One `--deep --format json` run (see `run`). Returns the wall and CPU seconds, the peak RSS in MB, the
    standard output and the proxy's "request" events."""
    elapsed, cpu, rss, out_path, _ = run(binary, ["--deep", "--format", "json"], project, scenario, work, state)
    requests = []
    with open(os.path.join(state, "requests.jsonl")) as f:
        for line in f:
            e = json.loads(line)
            if e["event"] == "request":
                requests.append(e)
    with open(out_path, "rb") as f:
        out = f.read()
    return elapsed, cpu, rss, out, requests


def under_callgrind(binary, work):
    """A script in `work` that runs `binary` under valgrind's callgrind, for a run whose instructions are to be
    counted (a figure that does not depend on how busy the machine is): the fake internet runs the binary it is
    given. Returns the script's path and the directory its counts go to (see `instructions_of_run`)."""
    counts = os.path.join(work, "callgrind")
    os.makedirs(counts)
    wrapper = os.path.join(work, "under-callgrind.sh")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec valgrind -q --tool=callgrind --callgrind-out-file=%s/out.%%p %s "$@"\n'
                % (counts, binary))
    os.chmod(wrapper, 0o755)
    return wrapper, counts


def instructions_of_run(counts):
    """The instructions the last run executed, from callgrind's totals (each run leaves one file in `counts`)."""
    total = 0
    for path in glob.glob(os.path.join(counts, "out.*")):
        with open(path) as f:
            total += max(int(line.split()[1]) for line in f if line.startswith(("summary:", "totals:")))
        os.remove(path)
    return total
