#!/usr/bin/python3
"""Every menu page of both editions opened in headless Chromium at size.

Sets up a server of the build in its own folder and loads --rows service
rows of demo data into both editions through the real routes, as
bench/pages_bench.py does (a folder loaded before is reused), then logs the
administrator in to each edition in Chromium (Debian's, driven by
playwright-core; bench/pages_sweep.js) and opens every entry of the
edition's menu --visits times. Each open lasts until no request has been open
for 750 ms; it prints
  - each page's time from the navigation until the last of its answers had
    arrived, per visit, with its count of data requests and of those it sent
    more than once on that open (same route, same body);
  - the slowest requests by server time (the browser's: from the request
    leaving it to the first byte of the answer) and the largest answers;
  - after each page's first visit, the steps an analyst takes first on it
    (a receiving country picked in the first filter, then a value of a
    second filter beside it, another value of the page's own drop-down
    list, page 2 of the first grid, a sort, the records behind a count of
    the detailed grid; bench/pages_sweep.js), each timed from its click until
    its last answer arrived, with the requests over 300 ms of server time
    they sent;
  - the server time of the top menu's look-up (acluser/getlisttopmenu,
    which every page asks) on each page: a cheap request among heavy ones;
  - the server's peak resident memory during the pages and its own account
    of where its memory is afterwards (SIGUSR1).

    pages_sweep.py [--build build] [--rows 100000] [--port 18077] [--work DIR]
                   [--visits 2] [--only TEXT[,TEXT...]] [--json FILE] [--settle S]
                   [--compare EARLIER.json] [--passes N]

--passes opens every page N times over in the same server (each pass
--visits times) and prints after each pass the prepared answers the server
keeps (entries, bytes) and that pass's hits and misses among them. --only opens only the pages whose address holds one of the texts. --json
keeps every open's and every step's requests in FILE (a step's record names
it in "step" and what it clicked in "what"), with each data answer's SHA-1.
--compare reads the JSON file of an earlier sweep and tells which data
answers are not the same bytes as that sweep's (run both over the same
loaded folder, --work, to compare two builds' answers). --settle waits S seconds after a fresh load
before the first page (what the server prepares after a run); over a folder loaded before, it waits at most S
seconds for the server's log to say that both editions' start preparations have run. A fresh folder's load
prints each phase's time. At 1,000,000 rows run it under
`flock /tmp/bigrun.lock`. Not a test: the figures are for comparing run to run.
"""
import argparse
import importlib.util
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def bench_module():
    spec = importlib.util.spec_from_file_location("pagesbench", os.path.join(HERE, "pages_bench.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def peak_account(log_path, start):
    """Of the accounts the server wrote to its log from offset start, the
    first line (the process's figures) of the one with the most resident
    memory; none when it wrote none."""
    best, best_mb = [], -1
    with open(log_path, "rb") as f:
        f.seek(start)
        for ln in f:
            if not ln.startswith(b"store memory: resident "):
                continue
            text = ln.decode(errors="replace").rstrip()
            try:
                mb = int(text.split()[3])
            except (IndexError, ValueError):
                continue
            if mb > best_mb:
                best, best_mb = [text], mb
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--rows", type=int, default=100000)
    p.add_argument("--port", type=int, default=18077)
    p.add_argument("--work")
    p.add_argument("--visits", type=int, default=2)
    p.add_argument("--only", default="")
    p.add_argument("--json", default="")
    # Seconds to wait after a fresh load before the first page, so that what
    # the server prepares after a run has been made (0: open at once).
    p.add_argument("--settle", type=float, default=0)
    # A JSON file of an earlier sweep (--json) whose data answers are
    # compared with this one's, request by request.
    p.add_argument("--compare", default="")
    # Passes over the pages in the same server: after each, the prepared
    # answers it keeps (entries, bytes) and the hits and misses of that pass.
    p.add_argument("--passes", type=int, default=1)
    a = p.parse_args()
    pb = bench_module()
    build = os.path.abspath(a.build)
    work = os.path.abspath(a.work or os.path.join(build, f"pages-sweep-{a.rows}"))
    fresh = not os.path.exists(os.path.join(work, "data"))
    password_file = pb.prepare(work, build, a.port)
    password = open(password_file).read().strip()
    server = pb.start(work, a.port)
    pid = server.server
    # Another server on the port answers as well: this one has ended then.
    time.sleep(1)
    if server.poll() is not None:
        sys.exit(f"pages_sweep: the server ended at start (port {a.port} taken?); see {work}/server.log")
    log_path = os.path.join(work, "server.log")
    if a.json:
        out = a.json
    else:
        with tempfile.NamedTemporaryFile(prefix="pages-sweep-", suffix=".json", delete=False) as f:
            out = f.name
    try:
        if fresh:
            pb.load(work, build, a.rows, a.port, password_file, "pages_sweep")
            time.sleep(a.settle)
        elif a.settle > 0:
            # A server started over a loaded folder prepares the pages' first
            # asks in the background: wait (at most --settle seconds) for both
            # editions' line saying that job has run.
            t_start = time.monotonic()
            while time.monotonic() - t_start < a.settle:
                with open(log_path, "rb") as f:
                    text = f.read()
                text = text[text.rfind(b"___INIT START_____"):]  # this server's start
                if b"live start preparations took" in text and b"2016 start preparations took" in text:
                    break
                time.sleep(0.25)
            print(f"waited {time.monotonic() - t_start:.1f} s for the start preparations", flush=True)
        load_peak = pb.peak_kb(pid)
        before = pb.rss_kb(pid)
        peak_reset = pb.reset_peak(pid)
        sampled = [before]
        done = threading.Event()
        log_from = os.path.getsize(log_path)

        def sample():
            # The server's account is asked for (SIGUSR1) as the pages begin
            # (the peak can be what the load left) and at each new high of
            # its resident memory, 256 MB above the last one asked at, so that
            # the account nearest the peak can be shown beside it.
            try:
                os.kill(pid, pb.signal.SIGUSR1)
            except OSError:
                pass
            asked_at, asked_when = before, time.monotonic()
            while not done.is_set():
                rss = pb.rss_kb(pid)
                sampled[0] = max(sampled[0], rss)
                if rss > asked_at + 256 * 1024 and time.monotonic() - asked_when >= 1:
                    try:
                        os.kill(pid, pb.signal.SIGUSR1)
                    except OSError:
                        pass
                    asked_at, asked_when = rss, time.monotonic()
                time.sleep(0.05)

        th = threading.Thread(target=sample)
        th.start()
        env = dict(os.environ, NODE_PATH=os.path.join(build, "frontend", "node_modules"))
        t0 = time.monotonic()
        kept_passes = []
        try:
            for n in range(a.passes):
                subprocess.run(["node", os.path.join(HERE, "pages_sweep.js"), f"http://127.0.0.1:{a.port}", password,
                                out if n == 0 else out + f".pass{n + 1}", str(a.visits), a.only], check=True, env=env)
                if a.passes > 1:
                    kept_passes.append(kept_account(pid, log_path))
        finally:
            done.set()
            th.join()
        swept = time.monotonic() - t0
        peak = max(pb.peak_kb(pid) if peak_reset else 0, sampled[0])
        after = pb.rss_kb(pid)
        at_peak = peak_account(log_path, log_from)
        accounting = pb.account(pid, log_path)
        swept_all = json.load(open(out))
    finally:
        pb.os.kill(pid, pb.signal.SIGTERM)
        try:
            server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
        if not a.json and os.path.exists(out):
            os.remove(out)
    opens = [o for o in swept_all if not o.get("step")]
    report(opens, a.rows, a.visits, swept)
    report_steps([o for o in swept_all if o.get("step")])
    if a.compare:
        compare_answers(json.load(open(a.compare)), swept_all)
    if fresh:
        print(f"peak resident memory while loading: {load_peak // 1024} MB")
    print(f"resident memory before the pages {before // 1024} MB, peak during them {peak // 1024} MB, "
          f"after {after // 1024} MB")
    if at_peak:
        print("the server's account nearest the peak (asked for as the pages began and at each new high "
              "during them):")
        for ln in at_peak:
            print("  " + ln[len("store memory: "):])
    last = None
    for n, k in enumerate(kept_passes, 1):
        if not k:
            print(f"pass {n}: the server gave no account of its prepared answers")
            continue
        hits, misses = (k["hits"] - last["hits"], k["misses"] - last["misses"]) if last else (k["hits"], k["misses"])
        rate = 100.0 * hits / (hits + misses) if hits + misses else 0.0
        print(f"pass {n}: prepared answers kept {k['entries']} entries, {k['kb'] / 1024:.1f} MB; this pass "
              f"{hits} hits, {misses} misses ({rate:.0f} % hits); kept in all {k['kept']}")
        last = k
    print("where the memory is after the pages (the server's account):")
    for ln in accounting:
        print("  " + ln[len("store memory: "):])


def kept_account(pid, log_path):
    """The prepared answers' figures of the server's account (SIGUSR1; its
    "kept answers" line): entries, kb, hits, misses, kept; none when it wrote
    no such line within 10 s."""
    start = os.path.getsize(log_path)
    try:
        os.kill(pid, signal.SIGUSR1)
    except OSError:
        return None
    for _ in range(100):
        time.sleep(0.1)
        with open(log_path, "rb") as f:
            f.seek(start)
            for ln in f:
                m = re.match(rb"  kept answers (\d+) entries, (\d+) KB; hits (\d+), misses (\d+), kept (\d+)", ln)
                if m:
                    return dict(zip(("entries", "kb", "hits", "misses", "kept"), map(int, m.groups())))
    return None


def report(opens, rows, visits, swept):
    pages = {}
    for o in opens:
        pages.setdefault(o["url"], {})[o["visit"]] = o
    print(f"\n{len(pages)} pages, {len(opens)} opens at {rows} rows in {swept:.0f} s; "
          f"time until the last answer arrived, per visit:")
    order = sorted(pages.items(), key=lambda kv: -max(o["ms"] for o in kv[1].values()))
    head = "  ".join(f"visit {v:>2}" for v in range(1, visits + 1))
    print(f"  {head}  requests  repeated  slowest request (server ms)  page")
    for url, by in order:
        times = "  ".join(f"{by[v]['ms']:>6} ms" + ("" if by[v]["settled"] else "!") if v in by else "       -"
                          for v in range(1, visits + 1))
        first = by[min(by)]
        data = [q for q in first["requests"] if q["data"]]
        slow = max(data, key=lambda q: q["serverMs"] or 0, default=None)
        slowest = f"{slow['serverMs'] or 0:>7.0f} {slow['route']}" if slow else ""
        print(f"  {times}  {len(data):>8}  {len(first['repeats']):>8}  {slowest:<28} {url}")
    for limit in (1000, 300):
        n = sum(1 for o in opens if o["ms"] > limit)
        print(f"{n} of {len(opens)} opens took more than {limit} ms")
    repeated = [(o["url"], o["visit"], r) for o in opens for r in o["repeats"]]
    print(f"{len(repeated)} data requests sent more than once on one open")
    for url, visit, r in repeated[:15]:
        print(f"  {r['count']}x on {url} #{visit}: {r['key'][:110]}")

    reqs = [dict(q, page=o["url"], visit=o["visit"]) for o in opens for q in o["requests"] if q["data"]]
    timed = [q for q in reqs if q["serverMs"] is not None]
    timed.sort(key=lambda q: -q["serverMs"])
    print(f"\nslowest of {len(reqs)} data requests by server time (first byte), waiting in the browser beside it:")
    for q in timed[:25]:
        print(f"  {q['serverMs']:>8.0f} ms  (waited {q['waitMs']:>6.0f} ms)  {q['bytes']:>10} B  "
              f"{q['route']}  on {q['page']} #{q['visit']}  {q['body'][:50]}")
    for limit in (1000, 300):
        print(f"{sum(1 for q in timed if q['serverMs'] > limit)} requests above {limit} ms of server time")
    print("largest answers:")
    for q in sorted(reqs, key=lambda q: -q["bytes"])[:8]:
        print(f"  {q['bytes']:>10} B  {q['route']}  on {q['page']}  {q['body'][:50]}")
    menu = [q for q in timed if q["route"].endswith("acluser/getlisttopmenu")]
    if menu:
        worst = menu[0]
        print(f"\nacluser/getlisttopmenu on {len(menu)} opens: median {statistics.median(q['serverMs'] for q in menu):.0f} ms, "
              f"slowest {worst['serverMs']:.0f} ms (on {worst['page']} #{worst['visit']})")
        for q in menu:
            if q["page"].endswith("widgetduplicate/default") or q["page"].endswith("widgetanalysis/default") \
                    or q["page"].endswith("ociranalysis/default"):
                print(f"  {q['serverMs']:>6.0f} ms on {q['page']} #{q['visit']}")


def report_steps(steps):
    """The interaction steps: each one's time from its click until its last
    answer arrived, and every data request of theirs over 300 ms of server
    time."""
    print(f"\n{len(steps)} interaction steps (after each page's first visit), time until the last answer arrived:")
    print("       time  requests  slowest request (server ms)  step  page")
    for o in sorted(steps, key=lambda o: -o["ms"]):
        data = [q for q in o["requests"] if q["data"]]
        slow = max(data, key=lambda q: q["serverMs"] or 0, default=None)
        slowest = f"{slow['serverMs'] or 0:>7.0f} {slow['route']}" if slow else ""
        if not data:
            slowest = "(no request: done in the page)"
        print(f"  {o['ms']:>6} ms{'' if o['settled'] else '!'}  {len(data):>8}  {slowest:<28} {o['what']}  {o['url']}")
    for limit in (1000, 300):
        print(f"{sum(1 for o in steps if o['ms'] > limit)} of {len(steps)} steps took more than {limit} ms")
    slow = sorted((dict(q, page=o["url"], what=o["what"]) for o in steps for q in o["requests"]
                   if q["data"] and q["serverMs"] is not None and q["serverMs"] > 300), key=lambda q: -q["serverMs"])
    print(f"{len(slow)} requests of the steps above 300 ms of server time "
          f"({sum(1 for q in slow if q['serverMs'] > 1000)} above 1000 ms):")
    for q in slow:
        print(f"  {q['serverMs']:>8.0f} ms  {q['bytes']:>10} B  {q['route']}  after {q['what']} on {q['page']}  "
              f"{q['body'][:80]}")


def answer_digests(records):
    """Each data answer's digest by its place: the page, the visit, the step
    (none for an open), the request's method, route and body, and its count
    among the same requests of that open or step."""
    out = {}
    for o in records:
        seen = {}
        for q in o["requests"]:
            if not q["data"] or q.get("hop") or "digest" not in q:
                continue
            key = (o["url"], o["visit"], o.get("step") or "", q["method"], q["route"], q["body"])
            n = seen.get(key, 0)
            seen[key] = n + 1
            out[key + (n,)] = q["digest"]
    return out


def compare_answers(before, after):
    """Prints how many of this sweep's data answers are the bytes of the
    earlier sweep's answer to the same request in the same place, and the
    requests whose answers differ or that the earlier sweep did not send."""
    old, new = answer_digests(before), answer_digests(after)
    both = [k for k in new if k in old]
    differ = [k for k in both if new[k] != old[k]]
    print(f"\nanswers compared with the earlier sweep: {len(both)} requests in both, {len(both) - len(differ)} "
          f"the same bytes, {len(differ)} different; {len(new) - len(both)} only in this sweep, "
          f"{len(old) - len(both)} only in the earlier one")
    for k in differ[:40]:
        url, visit, step, method, route, body, n = k
        print(f"  differs: {route} on {url} #{visit}{' ' + step if step else ''}  {body[:80]}")


if __name__ == "__main__":
    main()
