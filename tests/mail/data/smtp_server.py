"""A loopback SMTP server for the mail tests, on aiosmtpd.

Every accepted message is saved in the output folder as msg-N.eml (the bytes
received) and msg-N.txt, a summary parsed with Python's own email package:

    mail_from ADDR
    rcpt ADDR                      (one line per recipient)
    tls 0|1                        (the session was encrypted)
    auth USER|-                    (the login the session used)
    header NAME<TAB>VALUE          (decoded, one line per header)
    html HEX                       (the HTML body, UTF-8 bytes in hex)
    attachment TYPE<TAB>NAME<TAB>HEX
    defect TEXT                    (problems the parser found)

Every AUTH attempt is appended to auth.log. The bound port is written to
the port file once the server listens.

Modes: plain (no TLS), starttls (STARTTLS offered), smtps (TLS from the
first byte). The login password comes from the environment variable
MAIL_TEST_PASSWORD.
"""
import argparse
import asyncio
import email
import email.policy
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def summary(content, envelope, tls, auth_user):
    lines = ["mail_from " + envelope.mail_from]
    lines += ["rcpt " + r for r in envelope.rcpt_tos]
    lines.append("tls " + ("1" if tls else "0"))
    lines.append("auth " + (auth_user or "-"))
    msg = email.message_from_bytes(content, policy=email.policy.default)
    for name, value in msg.items():
        lines.append("header %s\t%s" % (name, str(value).replace("\n", " ").replace("\r", " ")))
    body = msg.get_body(preferencelist=("html",))
    if body is not None:
        lines.append("html " + body.get_content().encode("utf-8").hex())
    for part in msg.iter_attachments():
        data = part.get_payload(decode=True) or b""
        lines.append("attachment %s\t%s\t%s" % (part.get_content_type(), part.get_filename() or "", data.hex()))
    for part in msg.walk():
        for d in part.defects:
            lines.append("defect " + type(d).__name__)
    return ("\n".join(lines) + "\n").encode("utf-8")


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.reject_rcpt:
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.reject_data:
            return "554 5.6.0 message refused"
        self.count += 1
        base = os.path.join(self.args.outdir, "msg-%d" % self.count)
        tls = server.transport.get_extra_info("ssl_object") is not None
        auth_user = None
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            auth_user = session.auth_data.login.decode("utf-8", "replace")
        write_atomic(base + ".eml", envelope.content)
        write_atomic(base + ".txt", summary(envelope.content, envelope, tls, auth_user))
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "smtps"], default="plain")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--outdir", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth-user")
    p.add_argument("--reject-rcpt", action="append", default=[])
    p.add_argument("--reject-data", action="store_true")
    args = p.parse_args()
    password = os.environ.get("MAIL_TEST_PASSWORD", "")

    ctx = None
    if args.mode != "plain":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        with open(os.path.join(args.outdir, "auth.log"), "a") as f:
            f.write(mechanism + "\n")
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.auth_user.encode()
              and auth_data.password == password.encode())
        # handled=False lets the server answer a refusal with 535.
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    handler = Handler(args)

    def factory():
        kw = dict(hostname="localhost", ident="mail-test")
        if args.mode == "starttls":
            kw.update(tls_context=ctx, auth_require_tls=True)
        else:
            # Implicit TLS is invisible to the SMTP layer; plain mode offers
            # AUTH without encryption on purpose.
            kw.update(auth_require_tls=False)
        if args.auth_user:
            kw.update(authenticator=authenticator)
        return SMTP(handler, **kw)

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            factory, host="127.0.0.1", port=args.port, ssl=ctx if args.mode == "smtps" else None)
        port = server.sockets[0].getsockname()[1]
        write_atomic(args.port_file, str(port).encode())
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
