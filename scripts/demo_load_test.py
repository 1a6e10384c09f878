#!/usr/bin/python3
"""demo-load.py against a stand-in server that answers the upload, import
and run routes of both editions the way the server does: which routes it
calls with what, in which order (the 2016 uploads and imports beside live's
imports and run), when it skips a load and how it reports a failed step.

    demo_load_test.py
"""
import http.server
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo-load.py")


class Fake:
    """The server's state and the calls it saw."""

    def __init__(self):
        self.calls = []          # (edition, route)
        self.uploads = {}        # edition -> list of upload records
        self.uploaded = []       # (filename, delimiter, first line)
        self.processing = {}     # (edition, _id) -> polls left until status 3
        self.run_polls = {}      # edition -> polls left of its active run
        self.run_length = 2      # polls a run stays active for
        self.refuse_run = None   # an edition whose run start is refused
        self.stop_import = None  # an edition whose imports stop at a line without the delimiter
        self.refuse_upload = None  # a plain refusal of the upload route
        self.refuse_edition = None  # of this edition's only (None: of both)
        self.lock = threading.Lock()

    def answer(self, edition, route, body, content_type):
        self.calls.append((edition, route))
        ok = {"IsError": False, "Message": "", "Total": 0}
        if route == "acluser/login":
            return ok
        if route in ("settingassessmentdate/getsettingassessmentdate", "distributionlist/getdistributionlist",
                     "configcolor/getconfigcolor"):
            return dict(ok, Data=[{"stored": True}])
        records = self.uploads.setdefault(edition, [])
        if route == "upload/getuploadlog":
            for rec in records:
                at = (edition, rec["_id"])
                left = self.processing.get(at)
                if left is None:
                    continue
                if left == 0:
                    rec.update(status=0, error="delimiter not match") if self.stop_import == edition else \
                        rec.update(status=3, insertedrows=5)
                    del self.processing[at]
                else:
                    self.processing[at] = left - 1
            return dict(ok, Data=[dict(r) for r in sorted(records, key=lambda r: r["_id"])])
        if route == "upload/doupload":
            boundary = re.search(r"boundary=(\S+)", content_type).group(1).encode()
            parts = {}
            for part in body.split(b"--" + boundary)[1:-1]:
                head, _, content = part.partition(b"\r\n\r\n")
                name = re.search(rb'name="([^"]+)"', head).group(1).decode()
                filename = re.search(rb'filename="([^"]+)"', head)
                parts[name] = (filename.group(1).decode() if filename else None, content[:-2])
            name = parts["UploadFile"][0]
            self.uploaded.append((name, parts["delimiter"][1].decode(),
                                  parts["UploadFile"][1].split(b"\n")[0].decode()))
            records.append({"_id": "%032d" % (len(records) * 7919 % 1000), "filename": name,
                            "filepath": "/x/2016/upload/202601010000", "status": 0, "error": ""})
            return dict(ok, Message="Data Upload is Running", Data="/x/2016/upload/202601010000")
        if route == "upload/doprocess":
            rid = json.loads(body)["_id"]
            rec = next(r for r in records if r["_id"] == rid)
            rec["status"] = 1
            self.processing[(edition, rid)] = 1
            return dict(ok, Message="Data Process Run")
        if route == "upload/dogenerate":
            if self.refuse_run == edition:
                return {"IsError": True, "Message": "refused by the stand-in", "Total": 0}
            self.run_polls[edition] = self.run_length
            return dict(ok, Message="Data Generated Run")
        if route == "upload/getactivegenerate":
            left = self.run_polls.get(edition)
            if not left:
                return dict(ok, Message="Data Generated Run", Total=0, Data={})
            self.run_polls[edition] = left - 1
            return dict(ok, Message="Data Generated Run", Total=1,
                        Data={"processed": 20 - left + 1, "totalprocess": 20, "status": 1})
        if route.startswith("generatedashboard/"):
            return ""
        return {"IsError": True, "Message": "no route " + route}


def serve(fake):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            edition, _, route = self.path.lstrip("/").partition("/")
            if route == "upload/doupload" and fake.refuse_upload and fake.refuse_edition in (None, edition):
                # Answered from the header, as the server does, before the body is
                # read; then, as the server does, the rest of the body is read and
                # dropped, so that the client's sending ends and it reads the answer.
                with fake.lock:
                    fake.calls.append((edition, route))
                data = fake.refuse_upload.encode()
                self.send_response(413)
                self.send_header("Content-Type", "text/plain; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_WR)
                self.connection.settimeout(10)
                left = int(self.headers.get("Content-Length", 0))
                try:
                    while left > 0:
                        got = self.rfile.read(min(left, 1 << 16))
                        if not got:
                            break
                        left -= len(got)
                except OSError:
                    pass
                self.close_connection = True
                return
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with fake.lock:
                answer = fake.answer(edition, route, body, self.headers.get("Content-Type", ""))
            data = json.dumps(answer).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class DemoLoad2016(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.dir.name, "extracts-2016")
        os.makedirs(self.folder)
        for kind in ("DV", "CEF", "FTE", "PFP"):
            with open(os.path.join(self.folder, kind + "_2016_demo.txt"), "w") as f:
                f.write(kind.lower() + "a|b\n1|2\n")
        self.live = os.path.join(self.dir.name, "extracts-live")
        os.makedirs(self.live)
        self.pw = os.path.join(self.dir.name, "pw")
        with open(self.pw, "w") as f:
            f.write("secret\n")
        self.fake = Fake()
        # Live's database is loaded already: only the 2016 load runs.
        self.fake.uploads["live"] = [{"_id": "L", "status": 3, "filename": "DV_demo.txt"}]
        self.server = serve(self.fake)

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        self.dir.cleanup()

    def load(self, with_2016=True):
        args = [sys.executable, SCRIPT, "--url", "http://127.0.0.1:%d" % self.server.server_port,
                "--password-file", self.pw, "--folder", self.live]
        if with_2016:
            args += ["--folder-2016", self.folder]
        return subprocess.run(args, capture_output=True, text=True, timeout=120)

    def live_to_load(self):
        """Live's database empty, with three extracts to load."""
        self.fake.uploads["live"] = []
        for kind in ("DV", "FTE", "MPP"):
            with open(os.path.join(self.live, kind + "_demo.txt"), "w") as f:
                f.write(kind.lower() + "x|y\n1|2\n")

    def routes(self, edition):
        return [r for e, r in self.fake.calls if e == edition]

    def test_uploads_imports_and_run_in_order(self):
        p = self.load()
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(sorted(self.fake.uploaded), [
            ("CEF_2016_demo.txt", "|", "cefa|b"), ("DV_2016_demo.txt", "|", "dva|b"),
            ("FTE_2016_demo.txt", "|", "ftea|b"), ("PFP_2016_demo.txt", "|", "pfpa|b")])
        routes = self.routes("2016")
        self.assertEqual(routes.count("upload/doprocess"), 4)
        self.assertTrue(all(r["status"] == 3 for r in self.fake.uploads["2016"]))
        self.assertEqual(routes.count("upload/dogenerate"), 1)
        last_process = max(i for i, r in enumerate(routes) if r == "upload/doprocess")
        generate = routes.index("upload/dogenerate")
        self.assertLess(last_process, generate)
        # The load ends with the run's end (an answer with Total 0); the run
        # itself rebuilds the hand-run routes' collections, so none is called.
        polls = [i for i, r in enumerate(routes) if r == "upload/getactivegenerate"]
        self.assertGreaterEqual(len(polls), 3)
        self.assertEqual(polls[-1], len(routes) - 1)
        self.assertFalse([r for r in routes if r.startswith("generatedashboard/")])
        self.assertIn("demo-load: 2016 generation run finished", p.stdout)
        self.assertRegex(p.stdout, r"demo-load: 2016: imports \d+\.\d s")
        # Live's loaded database is left alone.
        self.assertNotIn("upload/doupload", self.routes("live"))

        # A second load finds the imported 2016 records and does nothing.
        self.fake.calls.clear()
        p = self.load()
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("the 2016 database already holds imported data", p.stdout)
        self.assertEqual([r for r in self.routes("2016") if not r.startswith(("acluser", "setting", "distribution"))],
                         ["upload/getuploadlog"])

    def test_an_editions_imports_all_start_before_the_first_is_waited_for(self):
        self.live_to_load()
        p = self.load()
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        for edition, n in (("live", 3), ("2016", 4)):
            routes = self.routes(edition)
            processed = [i for i, r in enumerate(routes) if r == "upload/doprocess"]
            self.assertEqual(len(processed), n, edition)
            # No read of the upload log between the first and the last start.
            self.assertNotIn("upload/getuploadlog", routes[processed[0]:processed[-1]], edition)
            self.assertTrue(all(r["status"] == 3 for r in self.fake.uploads[edition]), edition)
            self.assertLess(processed[-1], routes.index("upload/dogenerate"), edition)
        self.assertRegex(p.stdout, r"demo-load: live: imports \d+\.\d s")
        self.assertRegex(p.stdout, r"demo-load: 2016: generation run \d+\.\d s")
        self.assertIn("demo-load: both editions loaded in", p.stdout)

    def test_the_2016_extracts_go_up_and_are_imported_beside_lives_imports_and_run(self):
        self.live_to_load()
        p = self.load()
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        calls = self.fake.calls

        def at(edition, route, last=False):
            found = [i for i, c in enumerate(calls) if c == (edition, route)]
            self.assertTrue(found, (edition, route))
            return found[-1] if last else found[0]

        # The 2016 uploads once live's imports have all started, before live's
        # imports are waited for; the 2016 imports once live's run has started,
        # before it is read again; the 2016 run once live's has ended and its
        # settings have been read.
        self.assertLess(at("live", "upload/doprocess", last=True), at("2016", "upload/doupload"))
        self.assertLess(at("2016", "upload/doupload", last=True), at("live", "upload/getuploadlog", last=True))
        self.assertLess(at("live", "upload/dogenerate"), at("2016", "upload/doprocess"))
        self.assertLess(at("2016", "upload/getuploadlog", last=True), at("live", "upload/getactivegenerate"))
        self.assertLess(at("live", "upload/getactivegenerate", last=True), at("2016", "upload/dogenerate"))
        self.assertLess(at("live", "configcolor/getconfigcolor"), at("2016", "upload/dogenerate"))
        self.assertEqual(self.fake.run_polls, {"live": 0, "2016": 0})
        self.assertRegex(p.stdout, r"demo-load: 2016: uploads \d+\.\d s")
        self.assertRegex(p.stdout, r"demo-load: 2016: imports beside live's run \d+\.\d s")

    def test_a_2016_failure_beside_lives_load_is_told_once_live_is_loaded(self):
        # (what fails, the message, the last 2016 route called)
        cases = [("import", r"2016 import of \S+ failed: delimiter not match", "upload/getuploadlog"),
                 ("upload", r"2016/upload/doupload: HTTP 413: too large", "upload/doupload")]
        for what, message, last in cases:
            with self.subTest(what):
                self.fake = Fake()
                self.server.shutdown()
                self.server.server_close()
                self.server = serve(self.fake)
                self.live_to_load()
                if what == "import":
                    self.fake.stop_import = "2016"
                else:
                    self.fake.refuse_upload = "too large"
                    self.fake.refuse_edition = "2016"
                p = self.load()
                self.assertNotEqual(p.returncode, 0)
                self.assertRegex(p.stderr, message)
                # Live's run ran to its end and its settings were read.
                self.assertEqual(self.fake.run_polls.get("live"), 0)
                self.assertIn(("live", "configcolor/getconfigcolor"), self.fake.calls)
                self.assertTrue(all(r["status"] == 3 for r in self.fake.uploads["live"]))
                self.assertNotIn("upload/dogenerate", self.routes("2016"))
                self.assertEqual(self.routes("2016")[-1], last)

    def test_without_a_2016_folder_only_the_settings_are_read(self):
        p = self.load(with_2016=False)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertFalse([r for r in self.routes("2016") if r.startswith(("upload", "generatedashboard"))])

    def test_failed_steps_stop_the_load_with_the_servers_message(self):
        self.fake.refuse_run = "2016"
        p = self.load()
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("starting the 2016 generation run: refused by the stand-in", p.stderr)
        self.assertNotIn("upload/getactivegenerate", self.routes("2016"))

        # An import that stops at a line without the delimiter.
        self.fake.uploads["2016"] = []
        self.fake.calls.clear()
        self.fake.refuse_run = None
        self.fake.stop_import = "2016"
        p = self.load()
        self.assertNotEqual(p.returncode, 0)
        self.assertRegex(p.stderr, r"2016 import of \S+ failed: delimiter not match")
        self.assertNotIn("upload/dogenerate", self.routes("2016"))

    def test_a_refused_upload_stops_the_load_with_the_servers_reason(self):
        self.fake.refuse_upload = ("The file is larger than the upload limit of 1 MB; "
                                   "the administrator can raise `maxbodymb`")
        p = self.load()
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("upload/doupload: HTTP 413: The file is larger than the upload limit of 1 MB", p.stderr)
        self.assertEqual(self.routes("2016").count("upload/doupload"), 1)
        self.assertNotIn("upload/doprocess", self.routes("2016"))


if __name__ == "__main__":
    unittest.main()
