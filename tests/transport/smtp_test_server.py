#!/usr/bin/python3
"""A small SMTP server for the transport tests.

Offers the chosen AUTH mechanisms (CRAM-MD5, CRAM-SHA1, DIGEST-MD5, LOGIN,
PLAIN) for one user, plain, with implicit TLS, or with STARTTLS (optionally
required before AUTH and MAIL), and keeps every session in a
folder of its own under --out: commands.txt (each line received outside DATA),
data.raw (the bytes of DATA as received, terminator excluded), auth.txt.
It can refuse recipients and close the connection when a given command comes.
"""
import argparse
import base64
import hashlib
import hmac
import os
import secrets
import socket
import socketserver
import ssl
import sys
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--port-file", required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--mechs", default="")
parser.add_argument("--old-auth", action="store_true", help="also send an AUTH= line")
parser.add_argument("--user", default="user")
parser.add_argument("--password", default="secret")
parser.add_argument("--reject-rcpt", default="")
parser.add_argument("--close-at", default="", help="close the connection when this command arrives")
parser.add_argument("--require-auth", action="store_true")
parser.add_argument("--starttls", action="store_true", help="offer STARTTLS instead of implicit TLS")
parser.add_argument("--require-tls", action="store_true", help="refuse AUTH and MAIL before STARTTLS")
parser.add_argument("--pre-tls-mechs", default=None, help="mechanisms offered before STARTTLS")
args = parser.parse_args()

MECHS = [m for m in args.mechs.upper().split(",") if m]
PRE_TLS_MECHS = MECHS if args.pre_tls_mechs is None else [m for m in args.pre_tls_mechs.upper().split(",") if m]


def server_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    return ctx


counter_lock = threading.Lock()
counter = [0]


def b64(s):
    return base64.b64encode(s if isinstance(s, bytes) else s.encode("latin1")).decode("ascii")


def unb64(s):
    try:
        return base64.b64decode(s.strip() + "=" * (-len(s.strip()) % 4))
    except Exception:
        return b""


def parse_digest(text):
    out = {}
    i = 0
    while i < len(text):
        while i < len(text) and text[i] in ", \t":
            i += 1
        j = text.find("=", i)
        if j < 0:
            break
        name = text[i:j].strip().lower()
        i = j + 1
        if i < len(text) and text[i] == '"':
            i += 1
            val = ""
            while i < len(text) and text[i] != '"':
                if text[i] == "\\":
                    i += 1
                val += text[i]
                i += 1
            i += 1
        else:
            j = text.find(",", i)
            if j < 0:
                j = len(text)
            val = text[i:j].strip()
            i = j
        out.setdefault(name, val)
    return out


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        self.tls = False
        if args.cert and not args.starttls:
            try:
                self.request = server_context().wrap_socket(self.request, server_side=True)
                self.tls = True
            except (ssl.SSLError, OSError):
                self.request = None
                return
        super().setup()

    def send(self, text):
        self.wfile.write((text + "\r\n").encode("latin1"))
        self.wfile.flush()

    def readline(self):
        line = self.rfile.readline()
        if not line:
            raise EOFError
        return line.rstrip(b"\r\n").decode("latin1")

    def note(self, name, text):
        with open(os.path.join(self.dir, name), "a", encoding="latin1") as f:
            f.write(text + "\n")

    def start_tls(self):
        self.send("220 2.0.0 Ready to start TLS")
        self.connection = server_context().wrap_socket(self.connection, server_side=True)
        self.rfile = self.connection.makefile("rb")
        self.wfile = self.connection.makefile("wb")
        self.tls = True

    def mechs(self):
        return MECHS if self.tls or not args.starttls else PRE_TLS_MECHS

    def auth(self, line):
        parts = line.split(" ")
        mech = parts[1].upper() if len(parts) > 1 else ""
        if mech not in MECHS:
            self.send("504 5.5.4 Unrecognized authentication type")
            self.note("auth.txt", mech + " unknown")
            return False
        ok = False
        if mech in ("CRAM-MD5", "CRAM-SHA1"):
            challenge = "<%d.%d@test.local>" % (os.getpid(), secrets.randbelow(10**9))
            self.send("334 " + b64(challenge))
            answer = unb64(self.readline()).decode("latin1")
            user, _, digest = answer.partition(" ")
            algo = hashlib.md5 if mech == "CRAM-MD5" else hashlib.sha1
            want = hmac.new(args.password.encode(), challenge.encode(), algo).hexdigest()
            ok = user == args.user and digest == want
        elif mech == "LOGIN":
            self.send("334 VXNlcm5hbWU6")
            user = unb64(self.readline()).decode("latin1")
            self.send("334 UGFzc3dvcmQ6")
            password = unb64(self.readline()).decode("latin1")
            ok = user == args.user and password == args.password
        elif mech == "PLAIN":
            blob = parts[2] if len(parts) > 2 else None
            if blob is None:
                self.send("334 ")
                blob = self.readline()
            fields = unb64(blob).decode("latin1").split("\0")
            ok = len(fields) == 3 and fields[1] == args.user and fields[2] == args.password
        elif mech == "DIGEST-MD5":
            nonce = secrets.token_hex(8)
            self.send("334 " + b64('realm="test.local",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % nonce))
            d = parse_digest(unb64(self.readline()).decode("latin1"))

            def value(a2_prefix):
                a1 = hashlib.md5(("%s:%s:%s" % (d.get("username"), d.get("realm", ""), args.password)).encode()).digest()
                a1 += (":%s:%s" % (nonce, d.get("cnonce", ""))).encode()
                ha1 = hashlib.md5(a1).hexdigest()
                ha2 = hashlib.md5((a2_prefix + ":" + d.get("digest-uri", "")).encode()).hexdigest()
                return hashlib.md5(("%s:%s:%s:%s:%s:%s" % (ha1, nonce, d.get("nc"), d.get("cnonce"), d.get("qop"), ha2)).encode()).hexdigest()

            ok = (d.get("username") == args.user and d.get("nonce") == nonce and d.get("nc") == "00000001"
                  and d.get("qop") == "auth" and "/" in d.get("digest-uri", "") and d.get("cnonce")
                  and d.get("cnonce") != nonce and d.get("response") == value("AUTHENTICATE"))
            if ok:
                self.send("334 " + b64("rspauth=" + value("")))
                self.readline()
        self.note("auth.txt", mech + (" ok" if ok else " refused"))
        self.send("235 2.7.0 Authentication successful" if ok else "535 5.7.8 Authentication credentials invalid")
        return ok

    def handle(self):
        if self.request is None:
            return
        with counter_lock:
            counter[0] += 1
            n = counter[0]
        self.dir = os.path.join(args.out, "session-%d" % n)
        os.makedirs(self.dir, exist_ok=True)
        authed = False
        rcpts = 0
        try:
            self.send("220 test.local ESMTP ready")
            while True:
                line = self.readline()
                self.note("commands.txt", line)
                cmd = line.split(" ")[0].upper()
                if args.close_at and cmd == args.close_at.upper():
                    return
                if args.require_tls and not self.tls and cmd in ("AUTH", "MAIL"):
                    self.send("530 5.7.0 Must issue a STARTTLS command first")
                    continue
                if cmd == "EHLO":
                    lines = ["test.local"]
                    if self.mechs():
                        lines.append("AUTH " + " ".join(self.mechs()))
                        if args.old_auth:
                            lines.append("AUTH=" + " ".join(self.mechs()))
                    if args.starttls and not self.tls:
                        lines.append("STARTTLS")
                    lines.append("8BITMIME")
                    for i, l in enumerate(lines):
                        self.send("250" + ("-" if i + 1 < len(lines) else " ") + l)
                elif cmd == "STARTTLS" and args.starttls and not self.tls:
                    self.start_tls()
                    authed = False  # RFC 3207 4.2: forget what was said before TLS
                    self.note("commands.txt", "-- TLS --")
                elif cmd == "HELO":
                    self.send("250 test.local")
                elif cmd == "AUTH":
                    authed = self.auth(line)
                elif cmd == "MAIL":
                    if args.require_auth and not authed:
                        self.send("530 5.7.0 Authentication required")
                    else:
                        self.send("250 2.1.0 Ok")
                elif cmd == "RCPT":
                    if args.reject_rcpt and args.reject_rcpt in line:
                        self.send("550 5.1.1 Recipient address rejected")
                    else:
                        rcpts += 1
                        self.send("250 2.1.5 Ok")
                elif cmd == "DATA":
                    if rcpts == 0:
                        self.send("554 5.5.1 No valid recipients")
                        continue
                    self.send("354 End data with <CR><LF>.<CR><LF>")
                    chunks = []  # joined once: large messages stay linear
                    while True:
                        chunk = self.rfile.readline()
                        if not chunk:
                            raise EOFError
                        if chunk == b".\r\n":
                            break
                        chunks.append(chunk)
                    with open(os.path.join(self.dir, "data.raw"), "wb") as f:
                        f.write(b"".join(chunks))
                    self.send("250 2.0.0 Ok: queued")
                elif cmd == "RSET":
                    rcpts = 0
                    self.send("250 2.0.0 Ok")
                elif cmd == "NOOP":
                    self.send("250 2.0.0 Ok")
                elif cmd == "QUIT":
                    self.send("221 2.0.0 Bye")
                    return
                else:
                    self.send("502 5.5.2 Error: command not recognized")
        except (EOFError, ConnectionError, ssl.SSLError, OSError):
            return


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
