#!/usr/bin/env python3
"""A small OAuth2 provider for the tests, on 127.0.0.1 only.

/authorize  redirects at once back to redirect_uri with a code and the state
/token      authorization_code (PKCE S256 checked) and refresh_token grants
/introspect token introspection for Dovecot's oauth2 passdb (form: token=...)
/control/expire   every access token handed out so far stops working
/control/revoke   every refresh token handed out so far stops working
/control/stats    counts of the requests, as JSON
"""
import argparse
import base64
import hashlib
import json
import secrets
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
codes = {}      # code -> (challenge, redirect_uri, client_id)
access = {}     # token -> user, while valid
refresh = {}    # token -> user, while valid
stats = {"authorize": 0, "code": 0, "refresh": 0, "refresh_refused": 0, "introspect": 0}
args = None


def s256(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def issue(user, with_refresh):
    token = "at-" + secrets.token_urlsafe(24)
    access[token] = user
    reply = {"access_token": token, "token_type": "Bearer", "expires_in": args.expires}
    if with_refresh:
        rt = "rt-" + secrets.token_urlsafe(24)
        refresh[rt] = user
        reply["refresh_token"] = rt
    return reply


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def send_json(self, status, obj):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        with lock:
            if url.path == "/authorize":
                stats["authorize"] += 1
                if q.get("response_type") != "code" or q.get("code_challenge_method") != "S256" \
                        or q.get("client_id") != args.client_id:
                    return self.send_json(400, {"error": "invalid_request"})
                code = "c-" + secrets.token_urlsafe(16)
                codes[code] = (q.get("code_challenge"), q.get("redirect_uri"), q.get("client_id"))
                target = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q.get("state", "")})
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if url.path == "/control/expire":
                access.clear()
                return self.send_json(200, {})
            if url.path == "/control/revoke":
                refresh.clear()
                return self.send_json(200, {})
            if url.path == "/control/stats":
                return self.send_json(200, stats)
        self.send_json(404, {})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
        with lock:
            if self.path == "/token":
                if form.get("client_id") != args.client_id:
                    return self.send_json(401, {"error": "invalid_client"})
                grant = form.get("grant_type")
                if grant == "authorization_code":
                    entry = codes.pop(form.get("code", ""), None)
                    if not entry or entry[1] != form.get("redirect_uri") or s256(form.get("code_verifier", "")) != entry[0]:
                        return self.send_json(400, {"error": "invalid_grant"})
                    stats["code"] += 1
                    return self.send_json(200, issue(args.user, True))
                if grant == "refresh_token":
                    user = refresh.get(form.get("refresh_token", ""))
                    if not user:
                        stats["refresh_refused"] += 1
                        return self.send_json(400, {"error": "invalid_grant"})
                    stats["refresh"] += 1
                    return self.send_json(200, issue(user, False))
                return self.send_json(400, {"error": "unsupported_grant_type"})
            if self.path == "/introspect":
                stats["introspect"] += 1
                user = access.get(form.get("token", ""))
                if not user:
                    return self.send_json(200, {"active": "false"})
                return self.send_json(200, {"active": "true", "username": user})
        self.send_json(404, {})


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--user", default="user")
    p.add_argument("--client-id", default="test-client")
    p.add_argument("--expires", type=int, default=3600)
    args = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
