#!/usr/bin/python3
"""The pages' own requests at size, timed from outside through HTTP.

Sets up a server of the build in its own folder (port 18004 unless told),
generates demo extracts of --rows service rows for both editions and loads
them through the real routes (scripts/demo-load.py: upload, import, run,
rebuilds), then sends every page's own requests (the bodies the page scripts
send: first page of each grid, default filters, one pick in each list)
--repeats times each, and prints the slowest twenty by their median with
their answer sizes, and, for the routes that answer a whole collection, the
time to the first byte and the server's resident memory while answering
(sampled from /proc), against its resident memory before. It closes with
the server's peak resident memory while the pages were called (and during
the load), and each request refused for the memory ceiling with the
server's account of where the memory went.

    pages_bench.py [--build build] [--rows 100000] [--port 18004]
                   [--work DIR] [--repeats 3] [--only SUBSTRING[,SUBSTRING...]]
                   [--warm] [--no-whole] [--hold SECONDS] [--under "PROGRAM ARGS"]
                   [--settle SECONDS]

--only keeps the requests whose route holds one of the texts. --warm first
sends each edition's country look-up once, untimed, so that the raw records
are in memory before the first timed request: its first ask is then that of
a server up and running whose answers no memo holds yet, not of one reading
its data from disk. --no-whole leaves out the whole-collection answers.
After the load (at start, for a folder loaded before) and after the pages it
prints the server's account of where its memory is (written to its log on
SIGUSR1): heap, store cache, text pool, memo, and each collection in memory.
--settle (60 unless given; 0: none) waits that many seconds after the pages
(and the whole-collection answers) with no request, then reads the server's
resident memory again: what it holds once it has handed back what the last
requests let go.
--under runs the server under a program given with its options (heaptrack,
for instance); the memory figures are then the server's own.
--hold keeps the server up that many seconds after the figures, its process
number printed, for a look at its memory from outside.

A folder already loaded (its data folder exists) is reused: the load runs
once per size. Not a test: the figures are for comparing run to run.
"""
import argparse
import http.client
import importlib.util
import json
import os
import secrets
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The requests of each page, as its scripts send them on opening and on the
# first pick: (edition, route, body). Bodies follow the views' scripts
# (site/<edition>/views/<page>/*.html).
PAGES = {}


def page(name, *requests):
    PAGES[name] = list(requests)


# ---- live ----
page("live ocirtranche",
     ("live", "ocirtranche/getdata", {"Take": 15, "Skip": 0, "Sort": [{"field": "receivercountry", "dir": "asc"}]}),
     ("live", "ocirtranche/getreceivecountry", {}),
     ("live", "ocirtranche/getreceiverlegalentity", {}),
     ("live", "ocirtranche/getcategoryname", {}),
     ("live", "ocirtranche/getsuppliercountry", {}),
     ("live", "ocirtranche/getsupplierlegalentity", {}),
     ("live", "ocirtranche/getsuppliertype", {}),
     ("live", "ocirtranche/getsuppliername", {}),
     ("live", "ocirtranche/getprocessname", {}),
     ("live", "ocirtranche/getservicedescription", {}),
     ("live", "ocirtranche/getservicerefid", {}),
     ("live", "ocirtranche/getdata", {"Take": 15, "Skip": 0, "Receivercountry": ["KENYA"]}))
page("live ocirtranchev2",
     ("live", "ocirtranchev2/getallcolumn", {"DBType": "Systems"}),
     ("live", "ocirtranchev2/getdata", {"DBType": "Systems", "Take": 15, "Skip": 0}),
     ("live", "ocirtranchev2/getdataunique", {"DBType": "Systems", "Take": 15, "Skip": 0}))
page("live title", ("live", "title/getdata", {"Take": 15, "Skip": 0}))
page("live pirrel",
     ("live", "pirrel/getdata", {"Country": [], "Take": 15, "Skip": 0,
                                 "Sort": [{"field": "receivercountry", "dir": "asc"}]}),
     ("live", "pirrel/getdata", {"Country": ["KENYA"], "Take": 15, "Skip": 0,
                                 "Sort": [{"field": "receivercountry", "dir": "asc"}]}))
page("live dblanding",
     ("live", "dblanding/getallcolumn", {}),
     ("live", "dblanding/getdata", {"Take": 15, "Skip": 0}))
page("live dashboard",
     ("live", "dblanding/getdata", {}),
     ("live", "dashboard/getddlcountry", {}),
     ("live", "dashboard/getgeomap", {}),
     ("live", "dashboard/gettopfive", {}),
     ("live", "dashboard/getdetailstopfive", {}),
     ("live", "dashboard/oke", {}))
page("live monitoringserver", ("live", "monitoringserver/getdata", {}))
page("live upload", ("live", "upload/getuploadlog", {}), ("live", "upload/getactivegenerate", {}))
page("live googlemaps", ("live", "googlemaps/getcountrylocation", {}))
page("live receiverview",
     ("live", "receiverview/getddlcountry", {}),
     ("live", "receiverview/getsummarybox", {}),
     ("live", "receiverview/getpopupdonut", {}),
     ("live", "receiverview/getpopupentity", {}))
page("live supplierview",
     ("live", "supplierview/getddlcountry", {}),
     ("live", "supplierview/getsummarybox", {}))
page("live ociranalysis",
     ("live", "ociranalysis/getddlcountry", {}),
     ("live", "ociranalysis/getdata", {}))
page("live fmi", ("live", "fmi/getdata", {}))

# ---- 2016 ----
page("2016 ocirtranche",
     ("2016", "ocirtranche/getdata", {"Take": 15, "Skip": 0}),
     ("2016", "ocirtranche/getreceivecountry", {}))
page("2016 receiverview",
     ("2016", "receiverview/getddlcountry", {}),
     ("2016", "receiverview/getsummarybox", {}))
page("2016 ociranalysis",
     ("2016", "ociranalysis/getddlcountry", {}),
     ("2016", "ociranalysis/getdata", {}))
page("2016 dashboard", ("2016", "dashboard/getddlcountry", {}), ("2016", "dashboard/getgeomap", {}))

# Routes that answer a whole collection: time to first byte and memory.
WHOLE = [
    ("live", "ocirtranche/getall", {}),
    ("live", "ocirtranche/getdata", {}),
    ("live", "pirrel/getall", {}),
    ("live", "pirrel/getdata", {}),
    ("live", "receiverview/getpopupdonut", {}),
    ("live", "receiverview/getpopupentity", {}),
]


def load_demo_client():
    spec = importlib.util.spec_from_file_location("demoload", os.path.join(ROOT, "scripts", "demo-load.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def link_tree(site, dest, parts):
    for d in parts:
        src = os.path.join(site, d)
        if os.path.exists(src) and not os.path.exists(os.path.join(dest, d)):
            os.symlink(src, os.path.join(dest, d))


def link_site(site, dest):
    """An edition's views, seeds and assets, linked where not there yet."""
    link_tree(site, dest, ["views", "seed"])
    assets = os.path.join(site, "assets")
    os.makedirs(os.path.join(dest, "assets"), exist_ok=True)
    for d in os.listdir(assets):
        if d not in ("temp", "emailpdf"):
            link_tree(assets, os.path.join(dest, "assets"), [d])


def link_programs(site, dest):
    """The report programs the runs start (<edition>/modules/<program>/),
    hard-linked (copied across file systems) into folders of the server's
    own: a program finds its configuration and the database's socket from
    where its executable is, which a link to the build's folder would put in
    the build."""
    src = os.path.join(site, "modules")
    if not os.path.isdir(src):
        return
    top = os.path.join(dest, "modules")
    if os.path.islink(top):
        os.remove(top)  # a folder made before linked the build's
    for here, _dirs, files in os.walk(src):
        into = os.path.join(top, os.path.relpath(here, src))
        os.makedirs(into, exist_ok=True)
        for f in files:
            target = os.path.join(into, f)
            if os.path.exists(target):
                os.remove(target)  # the build's program of now
            try:
                os.link(os.path.join(here, f), target)
            except OSError:
                shutil.copy2(os.path.join(here, f), target)


def prepare(work, build, port):
    """The server's folder: the executable, each edition's configuration and
    links to its built views, seeds, modules and assets (exports and mailed
    PDFs get folders of their own)."""
    password_file = os.path.join(work, "admin-password")
    os.makedirs(work, exist_ok=True)
    # The build's executable of now (a rebuild replaces the file).
    exe, here = os.path.join(build, "src", "ocir-server"), os.path.join(work, "ocir-server")
    if os.path.exists(here):
        os.remove(here)
    try:
        os.link(exe, here)
    except OSError:
        shutil.copy2(exe, here)
    # The views both editions share, beside theirs (also in a folder made
    # before they were shared).
    os.makedirs(os.path.join(work, "shared"), exist_ok=True)
    link_tree(os.path.join(build, "src", "shared"), os.path.join(work, "shared"), ["views"])
    for edition in ("live", "2016"):
        if os.path.isdir(os.path.join(work, edition)):
            link_programs(os.path.join(build, "src", edition), os.path.join(work, edition))
            # A copied folder whose links were deleted links this build's.
            link_site(os.path.join(build, "src", edition), os.path.join(work, edition))
    if os.path.exists(password_file):
        return password_file
    password = secrets.token_urlsafe(18)
    for edition, db in (("live", "ocir_live"), ("2016", "ocir_2016")):
        site = os.path.join(build, "src", edition)
        dest = os.path.join(work, edition)
        os.makedirs(os.path.join(dest, "conf"), exist_ok=True)
        conf = f"host=embedded\ndatabase={db}\n"
        if edition == "live":
            conf += f"runport=127.0.0.1\nport={port}\ndefaultuserpassword={password}\n"
        with open(os.path.join(dest, "conf", "app.conf"), "w") as f:
            f.write(conf)
        link_programs(site, dest)
        link_site(site, dest)
    with open(password_file, "w") as f:
        f.write(password)
    os.chmod(password_file, 0o600)
    return password_file


def server_pid(proc, under):
    """The server's process number: proc's own, or under a wrapping program
    (--under) that of its descendant running the server."""
    if not under:
        return proc.pid
    todo = [proc.pid]
    while todo:
        pid = todo.pop()
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "ocir-server":
                return pid
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return proc.pid


def start(work, port, under=""):
    log = open(os.path.join(work, "server.log"), "ab")
    proc = subprocess.Popen(under.split() + [os.path.join(work, "ocir-server")], cwd=work, stdout=log,
                            stderr=log)
    for _ in range(600):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
            c.request("GET", "/status")
            c.getresponse().read()
            proc.server = server_pid(proc, under)
            return proc
        except OSError:
            if proc.poll() is not None:
                sys.exit("pages_bench: the server ended at start; see " + os.path.join(work, "server.log"))
            time.sleep(0.5)
    proc.terminate()
    proc.wait()
    sys.exit("pages_bench: the server did not answer (a folder loaded before keeps the port of its "
             "configuration: give that --port)")


def status_kb(pid, key):
    """A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when unread."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kb(pid):
    return status_kb(pid, "VmRSS")


def peak_kb(pid):
    return status_kb(pid, "VmHWM")


def reset_peak(pid):
    """Starts the kernel's count of the peak resident memory again."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def account(pid, log_path):
    """The server's account of where its memory is (SIGUSR1 has it written to
    its log): the lines it wrote, or none when it did not answer."""
    start = os.path.getsize(log_path)
    try:
        os.kill(pid, signal.SIGUSR1)
    except OSError:
        return []
    lines, seen = [], -1
    for _ in range(100):
        time.sleep(0.1)
        with open(log_path, "rb") as f:
            f.seek(start)
            lines = [ln.decode(errors="replace").rstrip() for ln in f if ln.startswith(b"store memory:")]
        # Written at once: settled once no line came since the last look.
        if lines and len(lines) == seen:
            break
        seen = len(lines)
    return lines


REFUSAL = b"This request needs more memory than the server may use; narrow the filters"


class Caller:
    """Posts JSON bodies with each edition's session cookie."""

    def __init__(self, port, cookies):
        self.port = port
        self.cookies = cookies

    refused = False  # the last answer was the memory ceiling's refusal

    def post(self, edition, route, body):
        """(seconds to the first byte, seconds in all, answer bytes, status)."""
        data = json.dumps(body).encode()
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=900)
        t0 = time.perf_counter()
        c.request("POST", f"/{edition}/{route}", body=data,
                  headers={"Content-Type": "application/json", "Cookie": self.cookies[edition]})
        r = c.getresponse()
        first = r.read(1)
        t1 = time.perf_counter()
        n = len(first)
        tail = first
        self.refused = False
        while True:
            chunk = r.read(1 << 20)
            if not chunk:
                break
            n += len(chunk)
            self.refused = self.refused or REFUSAL in tail + chunk
            tail = chunk[-len(REFUSAL):]
        self.refused = self.refused or REFUSAL in tail
        t2 = time.perf_counter()
        c.close()
        return t1 - t0, t2 - t0, n, r.status


def login(mod, port, password):
    cookies = {}
    for edition in ("live", "2016"):
        client = mod.Client(f"http://127.0.0.1:{port}", edition)
        answer = client.call("acluser/login", {"username": "norvex", "password": password})
        if isinstance(answer, dict) and answer.get("IsError"):
            print(f"pages_bench: no login to {edition}: {answer.get('Message')}")
            continue
        jar = [h for h in client.opener.handlers if hasattr(h, "cookiejar")][0].cookiejar
        cookies[edition] = "; ".join(f"{c.name}={c.value}" for c in jar)
    return cookies


def load(work, build, rows, port, password_file, name="pages_bench"):
    """Generates demo extracts of rows service rows for both editions (once
    per folder) and loads them through the server's routes (scripts/
    demo-load.py: upload, import, run)."""
    demogen = os.path.join(build, "tools", "demogen", "ocir-demogen")
    for edition, folder in (("live", "extracts"), ("2016", "extracts-2016")):
        out = os.path.join(work, folder)
        if not os.path.exists(out):
            subprocess.run([demogen, "--rows", str(rows), "--seed", "1", "--edition", edition,
                            "--out", out], check=True)
    t0 = time.monotonic()
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "demo-load.py"), "--url",
                    f"http://127.0.0.1:{port}", "--password-file", password_file, "--folder",
                    os.path.join(work, "extracts"), "--folder-2016",
                    os.path.join(work, "extracts-2016")], check=True)
    print(f"{name}: loaded {rows} rows in {time.monotonic() - t0:.0f} s")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--rows", type=int, default=100000)
    p.add_argument("--port", type=int, default=18004)
    p.add_argument("--work")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--only", default="")
    p.add_argument("--load-only", action="store_true")
    p.add_argument("--warm", action="store_true")
    p.add_argument("--no-whole", action="store_true")
    p.add_argument("--hold", type=int, default=0)
    p.add_argument("--under", default="")
    p.add_argument("--settle", type=int, default=60)
    a = p.parse_args()
    build = os.path.abspath(a.build)
    work = os.path.abspath(a.work or os.path.join(build, f"pages-bench-{a.rows}"))
    mod = load_demo_client()
    fresh = not os.path.exists(os.path.join(work, "data"))
    password_file = prepare(work, build, a.port)
    password = open(password_file).read().strip()
    server = start(work, a.port, a.under)
    pid = server.server
    try:
        if fresh:
            load(work, build, a.rows, a.port, password_file)
        if a.load_only:
            return
        load_peak = peak_kb(pid)
        after_load = rss_kb(pid)
        log_path = os.path.join(work, "server.log")
        load_account = account(pid, log_path)
        peak_reset = reset_peak(pid)
        caller = Caller(a.port, login(mod, a.port, password))
        results = []
        refusals = []
        only = [t for t in a.only.split(",") if t]

        def skipped(edition, route):
            return only and not any(t in f"{edition}/{route}" for t in only)

        if a.warm:
            for edition in ("live", "2016"):
                if edition in caller.cookies:
                    caller.post(edition, "ocirtranche/getreceivecountry", {})
        for name, requests in PAGES.items():
            for edition, route, body in requests:
                if skipped(edition, route):
                    continue
                if edition not in caller.cookies:
                    continue
                times, size, status = [], 0, 0
                for _ in range(a.repeats):
                    log_from = os.path.getsize(log_path)
                    _, total, size, status = caller.post(edition, route, body)
                    times.append(total)
                    if caller.refused:
                        with open(log_path, "rb") as f:
                            f.seek(log_from)
                            lines = [ln.decode(errors="replace").strip() for ln in f
                                     if ln.startswith(b"memory ceiling:")]
                        refusals.append((f"/{edition}/{route} {json.dumps(body)[:60]}", lines))
                results.append((statistics.median(times), name, edition, route, json.dumps(body), size, status,
                                times[0]))
        after_pages = rss_kb(pid)
        pages_account = account(pid, log_path)
        results.sort(reverse=True)
        print(f"\nslowest twenty of {len(results)} page requests at {a.rows} rows "
              f"(median of {a.repeats}; the first ask, whose counts no memo holds yet, beside it):")
        for med, name, edition, route, body, size, status, first in results[:20]:
            print(f"  {med * 1000:8.0f} ms  (first {first * 1000:6.0f} ms)  {size:>11} B  {status}  "
                  f"/{edition}/{route} {body[:60]}")
        over = [r for r in results if r[0] > 0.3]
        print(f"{len(over)} above 300 ms")
        first_over = sorted(((r[7], r[2], r[3], r[4]) for r in results if r[7] > 0.3), reverse=True)
        print(f"{len(first_over)} above 300 ms at the first ask")
        for first, edition, route, body in first_over[:20]:
            print(f"  {first * 1000:8.0f} ms  /{edition}/{route} {body[:60]}")

        print("\nwhole-collection answers: first byte, all, size, resident memory (before -> peak)")
        for edition, route, body in [] if a.no_whole else WHOLE:
            if skipped(edition, route):
                continue
            if edition not in caller.cookies:
                continue
            before = rss_kb(pid)
            peak = [before]
            done = threading.Event()

            def sample():
                while not done.is_set():
                    peak[0] = max(peak[0], rss_kb(pid))
                    time.sleep(0.01)

            th = threading.Thread(target=sample)
            th.start()
            first, total, size, status = caller.post(edition, route, body)
            done.set()
            th.join()
            print(f"  /{edition}/{route} {json.dumps(body)}: first byte {first * 1000:.0f} ms, "
                  f"all {total * 1000:.0f} ms, {size} B, {status}, "
                  f"RSS {before // 1024} -> {peak[0] // 1024} MB")
            if caller.refused:
                refusals.append((f"/{edition}/{route} {json.dumps(body)}", []))

        # The server left alone a while: what it hands back once the pauses
        # between its hand-backs are over.
        settled = 0
        if a.settle > 0:
            time.sleep(a.settle)
            settled = rss_kb(pid)
        ceiling = [ln.strip() for ln in open(log_path, errors="replace") if ln.startswith("Memory ceiling")]
        print(f"\n{ceiling[-1] if ceiling else 'memory ceiling not logged'}")
        if fresh:
            print(f"peak resident memory while loading: {load_peak // 1024} MB")
        print(f"resident memory {'after the load' if fresh else 'at start'}: {after_load // 1024} MB, "
              f"after the pages: {after_pages // 1024} MB, at the end: {rss_kb(pid) // 1024} MB")
        if a.settle > 0:
            print(f"resident memory {a.settle} s after the pages, no request meanwhile: {settled // 1024} MB")
        scope = "since the load" if peak_reset else "since the server started"
        print(f"peak resident memory while calling the pages ({scope}): {peak_kb(pid) // 1024} MB")
        for when, lines in ((f"{'after the load' if fresh else 'at start'}", load_account),
                            ("after the pages", pages_account)):
            print(f"\nwhere the memory is {when} (the server's account):")
            for ln in lines:
                print("  " + ln[len("store memory: "):])
        print(f"{len(refusals)} request(s) refused for memory")
        for what, lines in refusals:
            print(f"  {what}")
            for ln in lines[:3]:
                print(f"    {ln}")
        if a.hold > 0:
            print(f"pages_bench: the server (process {pid}) stays up {a.hold} s", flush=True)
            time.sleep(a.hold)
    finally:
        os.kill(pid, signal.SIGTERM)
        try:
            server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()


if __name__ == "__main__":
    main()
