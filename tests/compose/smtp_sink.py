#!/usr/bin/python3
"""A minimal SMTP receiver for large messages: AUTH CRAM-MD5, PLAIN and LOGIN for one
user, everything else accepted. Each session goes to --out/session-N:
commands.txt (lines outside DATA) and data.raw (DATA bytes as received,
terminator excluded). DATA is collected in a list, so tens of megabytes
arrive at line speed."""
import argparse
import base64
import hashlib
import hmac
import os
import socketserver
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--port-file", required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--user", default="user")
parser.add_argument("--password", default="secret")
args = parser.parse_args()
lock = threading.Lock()
sessions = [0]


def unb64(s):
    try:
        return base64.b64decode(s.strip())
    except Exception:
        return b""


class Handler(socketserver.StreamRequestHandler):
    def send(self, text):
        self.wfile.write(text.encode() + b"\r\n")
        self.wfile.flush()

    def handle(self):
        with lock:
            sessions[0] += 1
            n = sessions[0]
        folder = os.path.join(args.out, "session-%d" % n)
        os.makedirs(folder, exist_ok=True)
        commands = open(os.path.join(folder, "commands.txt"), "w", encoding="latin1")
        self.send("220 sink ready")
        authed = False
        while True:
            line = self.rfile.readline()
            if not line:
                return
            text = line.decode("latin1").rstrip("\r\n")
            commands.write(text + "\n")
            commands.flush()
            verb = text.split(" ")[0].upper()
            if verb in ("EHLO", "HELO"):
                self.wfile.write(b"250-sink\r\n250-AUTH CRAM-MD5 PLAIN LOGIN\r\n250 8BITMIME\r\n")
                self.wfile.flush()
            elif verb == "AUTH":
                words = text.split(" ")
                mech = words[1].upper() if len(words) > 1 else ""
                if mech == "CRAM-MD5":
                    challenge = b"<%d.sink@localhost>" % n
                    self.send("334 " + base64.b64encode(challenge).decode())
                    answer = unb64(self.rfile.readline().decode("latin1")).decode("latin1").split(" ")
                    digest = hmac.new(args.password.encode("latin1"), challenge, hashlib.md5).hexdigest()
                    authed = len(answer) == 2 and answer[0] == args.user and answer[1] == digest
                elif mech == "PLAIN":
                    blob = unb64(words[2]) if len(words) > 2 else None
                    if blob is None:
                        self.send("334 ")
                        blob = unb64(self.rfile.readline().decode("latin1"))
                    parts = blob.split(b"\0")
                    authed = len(parts) == 3 and parts[1].decode("latin1") == args.user and \
                        parts[2].decode("latin1") == args.password
                elif mech == "LOGIN":
                    self.send("334 VXNlcm5hbWU6")
                    user = unb64(self.rfile.readline().decode("latin1")).decode("latin1")
                    self.send("334 UGFzc3dvcmQ6")
                    password = unb64(self.rfile.readline().decode("latin1")).decode("latin1")
                    authed = user == args.user and password == args.password
                else:
                    self.send("504 5.5.4 Unrecognized authentication type")
                    continue
                self.send("235 2.7.0 Authentication successful" if authed else "535 5.7.8 Authentication failed")
            elif verb in ("MAIL", "RCPT", "RSET", "NOOP"):
                self.send("250 2.0.0 Ok" if authed or verb in ("RSET", "NOOP") else "530 5.7.0 Authentication required")
            elif verb == "DATA":
                self.send("354 End data with <CR><LF>.<CR><LF>")
                chunks = []
                while True:
                    chunk = self.rfile.readline()
                    if not chunk:
                        return
                    if chunk == b".\r\n":
                        break
                    chunks.append(chunk)
                with open(os.path.join(folder, "data.raw"), "wb") as f:
                    f.write(b"".join(chunks))
                self.send("250 2.0.0 Ok: queued")
            elif verb == "QUIT":
                self.send("221 2.0.0 Bye")
                return
            else:
                self.send("502 5.5.2 Command not recognized")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
