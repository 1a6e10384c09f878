#!/usr/bin/python3
"""A scripted MongoDB wire peer on loopback for the remote backend's tests.

Started by the test as a child process. It listens on a free loopback port,
answers the connection handshake (isMaster / hello) itself, and for every
other command records the command document and answers with the next reply
the test queued. Talks to the test over stdin/stdout, one line per message;
every message is answered, so that the test knows it took effect before it
makes the client send anything:

  out  "port <n>"            once listening
  in   "reply <json>"        queue a reply (canonical extended JSON); out: "ok"
  in   "dump"                out: "cmd <json>" for every command recorded since
                             the last dump, in arrival order, then "end"
  in   "reset"               drop queued replies and recorded commands; out: "ok"
  in   "quit"                stop serving and exit

A command that finds no queued reply is still recorded and answered with
{"ok": 0, "errmsg": "no scripted reply", "code": 1}.

Options: --mongos answers the handshake as a query router, so that read
preferences travel with every read.
"""
import os
import sys
import threading

try:
    from bson import json_util
    from bson.json_util import CANONICAL_JSON_OPTIONS
    from mockupdb import MockupDB
except ImportError as exc:  # the test skips on this exit code
    sys.stderr.write("wire_peer: %s\n" % exc)
    sys.exit(3)

HANDSHAKE = {"ismaster", "hello"}


def main():
    mongos = "--mongos" in sys.argv[1:]
    hello = {
        "ismaster": True,
        "isWritablePrimary": True,
        "minWireVersion": 0,
        "maxWireVersion": 13,
        "maxBsonObjectSize": 16 * 1024 * 1024,
        "maxMessageSizeBytes": 48000000,
        "maxWriteBatchSize": 100000,
    }
    if mongos:
        hello["msg"] = "isdbgrid"

    lock = threading.Lock()
    replies = []
    recorded = []

    def handle(request):
        name = (request.command_name or "").lower()
        if name in HANDSHAKE:
            return request.replies(hello)
        text = json_util.dumps(request.doc, json_options=CANONICAL_JSON_OPTIONS)
        with lock:
            recorded.append(text)
            reply = replies.pop(0) if replies else None
        if reply is None:
            reply = {"ok": 0, "errmsg": "no scripted reply", "code": 1}
        return request.replies(reply)

    server = MockupDB(port=None)
    server.autoresponds(handle)
    port = server.run()
    out = sys.stdout
    out.write("port %d\n" % port)
    out.flush()

    for line in sys.stdin:
        line = line.rstrip("\n")
        if line.startswith("reply "):
            doc = json_util.loads(line[len("reply "):], json_options=CANONICAL_JSON_OPTIONS)
            with lock:
                replies.append(doc)
            out.write("ok\n")
            out.flush()
        elif line == "dump":
            with lock:
                taken = recorded[:]
                del recorded[:]
            for text in taken:
                out.write("cmd %s\n" % text)
            out.write("end\n")
            out.flush()
        elif line == "reset":
            with lock:
                del replies[:]
                del recorded[:]
            out.write("ok\n")
            out.flush()
        elif line == "quit":
            break
    # Leave without joining the serving threads (their accept loop polls once
    # a second); the sockets close with the process.
    out.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
