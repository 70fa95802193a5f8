#!/usr/bin/python3
"""A stand-in of the service's media host, for tests: HTTPS on 127.0.0.1.

usage: media_peer.py CERT KEY STOREDIR AUTH

Prints "PORT n" once it listens, then serves until its standard input ends.
    POST /mms/KIND/TOKEN?auth=AUTH&token=TOKEN
        an upload: the authorisation must be AUTH (else 403) and TOKEN the
        SHA-256 of the body in URL-safe base64 with its padding (else 400).
        The body is kept as STOREDIR/v/t62/KIND/<hex of its SHA-256>; the
        answer is JSON with "url" and "direct_path", slashes escaped as the
        service writes them.
    GET DIRECTPATH&hash=...&mms-type=...&__wa-mms=
        a download of STOREDIR/DIRECTPATH: 200 with the file, 404 when there
        is none, 410 when DIRECTPATH.gone exists; sent chunked when the path
        holds "/chunked/", else with a Content-Length.
Connections are kept alive between requests unless the client asks to close.
Every request is logged to STOREDIR/requests.log: method, path, status.
"""
import base64
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse

cert, key, store, auth = sys.argv[1:5]


def log(method, path, status):
    with open(os.path.join(store, "requests.log"), "a") as f:
        f.write("%s %s %d\n" % (method, path, status))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", chunked=False, kind="application/json"):
        log(self.command, self.path, status)
        self.send_response(status)
        self.send_header("Content-Type", kind)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 1000):
                piece = body[i:i + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        parts = url.path.split("/")
        if len(parts) != 4 or parts[1] != "mms" or query.get("auth", [""])[0] != auth:
            return self.reply(403, b'{"error":"auth"}')
        token = base64.urlsafe_b64encode(hashlib.sha256(body).digest()).decode()
        if parts[3] != token or query.get("token", [""])[0] != token:
            return self.reply(400, b'{"error":"token"}')
        direct = "/v/t62/%s/%s" % (parts[2], hashlib.sha256(body).hexdigest())
        os.makedirs(os.path.dirname(store + direct), exist_ok=True)
        with open(store + direct, "wb") as f:
            f.write(body)
        answer = json.dumps({"url": "https://cdn.test" + direct + "?ccb=9", "direct_path": direct}, separators=(",", ":"))
        self.reply(200, answer.replace("/", "\\/").encode())

    def do_GET(self):
        direct = self.path.split("&", 1)[0]
        path = os.path.normpath(store + direct)
        if not path.startswith(store + "/"):
            return self.reply(404)
        if os.path.exists(path + ".gone"):
            return self.reply(410)
        if not os.path.isfile(path):
            return self.reply(404)
        with open(path, "rb") as f:
            data = f.read()
        self.reply(200, data, chunked="/chunked/" in direct, kind="application/octet-stream")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
