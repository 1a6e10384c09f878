#!/usr/bin/env python3
"""Every country's first ask of the requests a country pick sends.

The page sweep (bench/pages_sweep.py) picks one country on each page; this
asks the same routes with each country of the edition's list in its place,
once each, on a running server (right after a start or a load every answer
is a first ask: no answer is kept yet). Per route and body: the slowest and
second slowest ask, how many took more than 300 ms and the median.

    python3 bench/country_picks.py --base http://127.0.0.1:PORT --password-file DIR/admin-password \\
        --sweep SWEEP.json [--digests OUT.json] [--compare EARLIER.json]

SWEEP.json is a sweep's --json output: its steps' data requests whose body
names the country the sweep picked (--picked, default BAHRAIN) are the asks.
--digests writes a digest of every answer (the answers' own start times left
out); --compare reads such a file and names the answers that differ.
"""
import argparse
import hashlib
import http.cookiejar
import json
import re
import sys
import time
import urllib.request


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", required=True)
    ap.add_argument("--password-file", required=True)
    ap.add_argument("--user", default="norvex")
    ap.add_argument("--sweep", required=True)
    ap.add_argument("--picked", default="BAHRAIN")
    ap.add_argument("--digests")
    ap.add_argument("--compare")
    args = ap.parse_args()
    password = open(args.password_file).read().strip()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

    def call(edition, route, body):
        req = urllib.request.Request(f"{args.base}/{edition}/{route}", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json", "Origin": args.base})
        started = time.monotonic()
        answer = opener.open(req).read()
        return (time.monotonic() - started) * 1000, answer

    asks, seen = [], set()
    for visit in json.load(open(args.sweep)):
        if not visit.get("step"):
            continue
        for r in visit["requests"]:
            if not r["data"] or args.picked not in (r["body"] or ""):
                continue
            edition, route = r["route"].split(" ", 1)
            key = (edition, route, r["body"])
            if key not in seen:
                seen.add(key)
                asks.append(key)
    countries = {}
    for edition in sorted({a[0] for a in asks}):
        call(edition, "acluser/login", {"username": args.user, "password": password})
        rows = json.loads(call(edition, "dashboard/getddlcountry", {})[1])
        rows = rows.get("Data", rows) if isinstance(rows, dict) else rows
        countries[edition] = [r["_id"] for r in rows if isinstance(r.get("_id"), str)]
    digests = {}
    print(f"{len(asks)} asks, {sum(len(c) for c in countries.values())} countries", flush=True)
    for edition, route, body in asks:
        times = []
        for country in countries[edition]:
            ms, answer = call(edition, route, json.loads(body.replace(args.picked, country)))
            times.append((ms, country))
            masked = re.sub(rb'"StartTime":"[^"]*"', b"", answer)
            digests[f"{edition} {route} {body} {country}"] = hashlib.sha1(masked).hexdigest()
        times.sort(reverse=True)
        over = sum(1 for t in times if t[0] > 300)
        second = times[1][0] if len(times) > 1 else 0
        print(f"{times[0][0]:6.0f} ms {times[0][1][:14]:14} 2nd {second:5.0f} over 300 ms {over:2d} "
              f"median {times[len(times) // 2][0]:4.0f}  {edition} {route} {body[:70]}", flush=True)
    if args.digests:
        json.dump(digests, open(args.digests, "w"), indent=0)
    if args.compare:
        earlier = json.load(open(args.compare))
        differ = [k for k in digests if k in earlier and earlier[k] != digests[k]]
        both = sum(1 for k in digests if k in earlier)
        print(f"answers compared: {both} in both, {len(differ)} different")
        for k in differ[:20]:
            print("  differs:", k[:160])
        return 1 if differ else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
