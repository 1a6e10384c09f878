#!/usr/bin/python3
"""Loads demo extracts into a running server through its own pages' routes:
log in, upload every file of a folder, import each upload, start the
regeneration run and wait for it to finish, then save the settings the
pages read (assessment dates, colour thresholds). Then the same for the
2016 edition under /2016/ with the extracts of --folder-2016 (its settings
are saved too), when the server serves that edition.

    demo-load.py --url http://127.0.0.1:8080 --password-file FILE --folder DIR
                 [--folder-2016 DIR2016] [--brief]

Skips an edition's load when its upload log already holds an imported upload
(so a restart keeps what is there). Exits non-zero with the server's message
when a step fails (a 2016 step done beside live's load once live's load has
ended). An edition's imports are started together (the server runs them side
by side). When both editions are loaded, the 2016 extracts are uploaded while
live's imports run and imported while live's run begins; the 2016 run starts
once live's has ended. Each phase's time is printed ("demo-load: live:
uploads 2.2 s").
"""
import argparse
import http.cookiejar
import json
import os
import sys
import time
import urllib.error
import urllib.request
import uuid

UPLOAD_DONE, UPLOAD_FAILED = 3, 2
BRIEF = False  # --brief: one line per phase instead of one per step
# Seconds between two reads of an import's or a run's state.
POLL_SECONDS = 0.2


def detail(text):
    if not BRIEF:
        print(text, flush=True)


def number(v):
    try:
        return int(v)
    except (TypeError, ValueError):
        return 0


def phase(text):
    if BRIEF:
        print("demo data: " + text, flush=True)


def took(what, since):
    """Prints how long a phase took since the monotonic time since."""
    text = f"{what} {time.monotonic() - since:.1f} s"
    if BRIEF:
        phase(text)
    else:
        print("demo-load: " + text, flush=True)
    return time.monotonic()


def start_imports(c, names):
    """Starts the import of every upload not imported yet (of those named,
    when names is given), each before the first is waited for (the server
    runs them side by side); returns the ids started."""
    pending = [r for r in uploads(c) if r.get("status") == 0 and (names is None or r.get("filename") in names)]
    for rec in pending:
        must(c.call("upload/doprocess", {"_id": rec["_id"]}), f"importing {rec.get('filename')}{c.into}")
    return {rec["_id"] for rec in pending}


def wait_for_imports(c, waiting, failed_at_zero):
    """Waits until each import started (the ids in waiting) has ended;
    returns (files, rows). An import whose record reads failed ends the load
    with its message; where failed_at_zero, so does one back at status 0
    with an error (it stopped at a line without the delimiter). The messages
    name the edition's label (c.label)."""
    rows = files = 0
    deadline = time.monotonic() + WAIT_SECONDS
    waiting = set(waiting)
    while waiting:
        time.sleep(POLL_SECONDS)
        for now in uploads(c):
            if now.get("_id") not in waiting:
                continue
            status = now.get("status")
            if status == UPLOAD_FAILED or (failed_at_zero and status == 0 and now.get("error")):
                sys.exit(f"demo-load: {c.label}import of {now.get('filename')} failed: {now.get('error')}")
            if status == UPLOAD_DONE:
                detail(f"demo-load: {c.prefix}imported {now.get('filename')}: {now.get('insertedrows')} rows")
                rows += number(now.get("insertedrows"))
                files += 1
                waiting.discard(now["_id"])
        if waiting and time.monotonic() > deadline:
            sys.exit(f"demo-load: {c.label}import of the uploads did not end in time")
    return files, rows


def wait_for_run(c, label, bounded):
    """Reads the active run's progress until none is active (a deadline when
    bounded)."""
    last = None
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        time.sleep(POLL_SECONDS)
        active = must(c.call("upload/getactivegenerate"), f"reading the {label}'s progress")
        if not active.get("Total"):
            return
        rec = active.get("Data") or {}
        step = (rec.get("processed"), rec.get("totalprocess"))
        if step != last:
            detail(f"demo-load: {label} {step[0]}/{step[1]}")
            last = step
        if bounded and time.monotonic() > deadline:
            sys.exit(f"demo-load: the {label} did not end in time")


class Client:
    def __init__(self, url, edition="live"):
        self.url = url.rstrip("/")
        self.edition = edition
        # How this edition's lines and messages name it.
        self.label = "" if edition == "live" else edition + " "
        self.prefix = "" if edition == "live" else edition + ": "
        self.into = "" if edition == "live" else " into " + edition
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

    def _send(self, route, body, content_type, length=None):
        headers = {"Content-Type": content_type}
        if length is not None:
            headers["Content-Length"] = str(length)
        req = urllib.request.Request(self.url + "/" + self.edition + "/" + route, data=body, method="POST",
                                     headers=headers)
        try:
            with self.opener.open(req, timeout=600) as r:
                text = r.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            # A refusal before the body was taken (too large, no disk space) says why in plain text.
            reason = e.read().decode("utf-8", "replace").strip()
            sys.exit(f"demo-load: {self.edition}/{route}: HTTP {e.code}: {reason[:300]}")
        try:
            return json.loads(text)
        except ValueError:
            sys.exit(f"demo-load: {self.edition}/{route} did not answer JSON: {text[:200]}")

    def call(self, route, payload=None):
        return self._send(route, json.dumps(payload or {}).encode(), "application/json")

    def upload(self, route, path, delimiter):
        boundary = uuid.uuid4().hex
        name = os.path.basename(path)
        head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"delimiter\"\r\n\r\n"
                f"{delimiter}\r\n--{boundary}\r\nContent-Disposition: form-data; "
                f"name=\"UploadFile\"; filename=\"{name}\"\r\n"
                "Content-Type: text/plain\r\n\r\n").encode()
        tail = f"\r\n--{boundary}--\r\n".encode()

        def body():
            # Read from the file as it is sent: an extract of a million rows is never held whole.
            yield head
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(1 << 20)
                    if not chunk:
                        break
                    yield chunk
            yield tail
        length = len(head) + os.path.getsize(path) + len(tail)
        return self._send(route, body(), f"multipart/form-data; boundary={boundary}", length)


def must(answer, what):
    if answer.get("IsError"):
        sys.exit(f"demo-load: {what}: {answer.get('Message')}")
    return answer


# The run refuses to start while an import is still finishing (its record
# can read done a moment before the import has let go); the page's user is
# told to wait, and so does this loader.
IMPORT_RUNNING = "Data import is running"


def start_run(c, what):
    deadline = time.monotonic() + 300
    while True:
        answer = c.call("upload/dogenerate")
        if not (answer.get("IsError") and IMPORT_RUNNING in (answer.get("Message") or "")):
            return must(answer, what)
        if time.monotonic() > deadline:
            return must(answer, what)
        time.sleep(POLL_SECONDS)


def uploads(c):
    return must(c.call("upload/getuploadlog"), "reading the upload log").get("Data") or []


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--url", required=True)
    p.add_argument("--user", default="norvex")
    p.add_argument("--password-file", required=True)
    p.add_argument("--folder", required=True)
    p.add_argument("--delimiter", default="|")
    p.add_argument("--folder-2016", help="the 2016 edition's extracts (none: its data is not loaded)")
    p.add_argument("--brief", action="store_true", help="one line per phase of the load")
    a = p.parse_args()
    global BRIEF
    BRIEF = a.brief
    with open(a.password_file) as f:
        password = f.read().strip()

    started = time.monotonic()
    c = Client(a.url)
    must(c.call("acluser/login", {"username": a.user, "password": password}), "login")
    c2016 = edition_2016(a.url, a.user, password)
    load(c, a.folder, a.delimiter, c2016, a.folder_2016)
    took("both editions loaded in", started)


def loaded(c):
    """Whether the edition's upload log holds an imported upload (a load
    before, kept as it is: nothing to do)."""
    if any(r.get("status") == UPLOAD_DONE for r in uploads(c)):
        print(f"demo-load: the {c.label}database already holds imported data; nothing to do")
        return True
    return False


def upload_all(c, names, folder, delimiter):
    to = "" if c.edition == "live" else " to " + c.edition
    for name in names:
        must(c.upload("upload/doupload", os.path.join(folder, name), delimiter), f"uploading {name}{to}")
        detail(f"demo-load: {c.prefix}uploaded {name}")


def held(work):
    """Runs work, a part of the 2016 load done while live's goes on; returns
    (its result, None), or (None, the failure it ended the load with), which
    is raised once live's load has ended, so that a 2016 failure leaves live
    loaded whole (its run ended, its settings saved)."""
    try:
        return work(), None
    except SystemExit as failed:
        return None, failed


def load(c, folder, delimiter, c2016=None, folder_2016=None):
    """Loads live's extracts (uploads, imports, run, settings), then the 2016
    edition's, when c2016 (the 2016 edition is served) and folder_2016 are
    given. The editions have databases, imports and runs of their own: the
    2016 extracts go up while live's imports run and are imported while
    live's run begins (its first seconds leave most cores free); the 2016 run
    starts once live's has ended, as both runs take every core."""
    live = not loaded(c)
    both = bool(c2016 and folder_2016) and not loaded(c2016)
    names_2016 = sorted(os.listdir(folder_2016)) if both else []
    imported_2016, failed = None, None
    if live:
        names = sorted(os.listdir(folder))
        phase(f"live: uploading and importing {len(names)} extracts")
        since = time.monotonic()
        upload_all(c, names, folder, delimiter)
        since = took("live: uploads", since)
        importing = start_imports(c, None)
        if both:
            phase(f"2016: uploading {len(names_2016)} extracts beside live's imports")
            _, failed = held(lambda: (upload_all(c2016, names_2016, folder_2016, delimiter),
                                      took("2016: uploads", since)))
        files, rows = wait_for_imports(c, importing, False)
        since = took("live: imports", since)

        phase(f"live: imported {files} extracts, {rows:,} rows; regeneration run started")
        started = time.monotonic()
        start_run(c, "starting the regeneration run")
        if both and not failed:
            def imports_2016():
                at = time.monotonic()
                done = wait_for_imports(c2016, start_imports(c2016, names_2016), True)
                took("2016: imports beside live's run", at)
                return done
            imported_2016, failed = held(imports_2016)
        wait_for_run(c, "regeneration run", False)
        detail("demo-load: regeneration run finished")
        phase(f"live: regeneration run finished ({time.monotonic() - started:.0f} s)")
        took("live: regeneration run", since)
        assessment_dates(c)
        colour_thresholds(c)
    if failed:
        raise failed
    if both:
        load_2016(c2016, names_2016, folder_2016, delimiter, imported_2016)


# The assessment-date rules the CEF product detail reads: one for every
# country ("ALL") and one of a country's own, added when there is none.
ASSESSMENT_DATES = [
    {"countryname": "ALL", "basedofrecurrence": "01-04-2018", "recurrencepattern": 12},
    {"countryname": "SINGAPORE", "basedofrecurrence": "lastcefassmtdate", "recurrencepattern": 6},
]


def assessment_dates(c, wanted=ASSESSMENT_DATES):
    rules = must(c.call("settingassessmentdate/getsettingassessmentdate"),
                 "reading the assessment-date rules").get("Data") or []
    if rules:
        return
    for rule in wanted:
        must(c.call("settingassessmentdate/savesettingassessmentdate", rule),
             f"saving the assessment-date rule of {rule['countryname']}")
        detail(f"demo-load: assessment-date rule of {rule['countryname']} saved")


# The 2016 edition's settings pages: an assessment-date rule for every country
# and one distribution list, saved on its own routes when it has none.
# Returns the logged-in client of the edition, None when it is not served.
def edition_2016(url, user, password):
    c = Client(url, "2016")
    try:
        login = c.call("acluser/login", {"username": user, "password": password})
    except (OSError, SystemExit) as e:  # no 2016 route: the root route answers
        login = {"IsError": True, "Message": str(e)}
    if login.get("IsError"):
        print(f"demo-load: the 2016 edition is not served ({login.get('Message')}); skipped")
        return None
    # The general rule and a country's own (the control-verification grid
    # shows both kinds of next date).
    assessment_dates(c, ASSESSMENT_DATES)
    lists = must(c.call("distributionlist/getdistributionlist"),
                 "reading the 2016 distribution lists").get("Data") or []
    if not lists:
        must(c.call("distributionlist/savedistributionlist", {
            "_id": "OCIR 2016 reviewers", "DLName": "OCIR 2016 reviewers", "status": "Active",
            "members": [{"email": "", "fullname": user, "loginid": user}],
            "templates": [{"templateName": "CEF overview"}]}),
            "saving the 2016 distribution list")
        detail("demo-load: 2016 distribution list saved")
    return c


# How long one import or the run may take before the load gives up.
WAIT_SECONDS = 3600


def load_2016(c, names, folder, delimiter, imported=None):
    """Uploads and imports the 2016 extracts (names, in folder) through the
    2016 upload routes, unless that was done beside live's load (imported:
    its (files, rows)), then starts the 2016 generation run and waits for
    it. The run ends by rebuilding the collections of the hand-run routes
    (the receiver and supplier views read them), so none is called here."""
    if imported is None:
        phase(f"2016: uploading and importing {len(names)} extracts")
        since = time.monotonic()
        upload_all(c, names, folder, delimiter)
        since = took("2016: uploads", since)
        # The import answers before it ends; back at 0 it stopped at a line
        # without the delimiter, at 2 it could not read the file.
        imported = wait_for_imports(c, start_imports(c, names), True)
        took("2016: imports", since)
    files, rows = imported

    phase(f"2016: imported {files} extracts, {rows:,} rows; generation run started")
    started = time.monotonic()
    start_run(c, "starting the 2016 generation run")
    wait_for_run(c, "2016 generation run", True)
    detail("demo-load: 2016 generation run finished")
    phase(f"2016: generation run finished ({time.monotonic() - started:.0f} s)")
    took("2016: generation run", started)


# The red/amber/green thresholds of the daily statistics' two figure sets,
# saved when none is stored yet.
COLOUR_THRESHOLDS = [
    {"_id": "Validated", "Red": 50, "Amber": 70, "Green": 80},
    {"_id": "Confirmed", "Red": 20, "Amber": 35, "Green": 50},
]


def colour_thresholds(c):
    stored = must(c.call("configcolor/getconfigcolor"), "reading the colour thresholds").get("Data")
    if stored:
        return
    must(c.call("configcolor/saveconfigcolor", COLOUR_THRESHOLDS), "saving the colour thresholds")
    detail("demo-load: colour thresholds saved")


if __name__ == "__main__":
    main()
