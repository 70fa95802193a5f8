#!/usr/bin/python3
"""A scriptable HTTPS server on 127.0.0.1 for the transport tests.

usage: https_peer.py CERT KEY SCRIPT LOG

Prints "PORT n" once it listens. SCRIPT is a JSON object:
  mode       "tls" (default), "tcp_silent" (accept, never answer the
             handshake) or "no_read" (handshake, then never read)
  greeting   text sent right after the handshake
  replies    list of replies, taken in order by the requests of all
             connections; a request with none left gets its connection closed
Each reply may hold:
  status, reason       status line (200 "OK")
  headers              extra header lines
  body                 body text; or body_fill: n bytes "z"; or body_size: n bytes of the pattern
                       byte(i) = (i * 7 + i // 251) % 256
  range                serve body_size from the request's Range start as 206
  range_start          the start written into Content-Range (default: the
                       requested one)
  length               "auto" (default), "none" or a number to announce
  chunks               chunked body: list of chunk sizes over the body
  terminator           false: leave out the last chunk
  send                 send only this many bytes of the body, then drop
  drop                 "close" (default) or "reset" when dropping
  silent               seconds to stay silent instead of answering
  keep                 keep the connection for the next request
  quiet_close          close after the reply without saying so in the head
  raw                  send this text as the whole answer, then drop
  hold                 seconds to keep the connection open after the reply
  flood                "head": a status line, then header lines without end;
                       "body": a head announcing 64 MiB, then the body a
                       little at a time; "trailer": a chunked body of two
                       bytes, then trailer lines without end; each stops
                       when the client goes or after 30 seconds
The LOG gets one line per request: connection number, body length and the
request head with its line ends written as "|".
"""
import json
import socket
import ssl
import struct
import sys
import threading
import time

cert, keyfile, script_path, log_path = sys.argv[1:5]
script = json.load(open(script_path))
replies = list(script.get("replies", []))
lock = threading.Lock()
counter = [0]


def pattern(start, end):
    return bytes((i * 7 + i // 251) % 256 for i in range(start, end))


def log(conn_no, head, body_len):
    with lock:
        with open(log_path, "a") as f:
            f.write("%d\t%d\t%s\n" % (conn_no, body_len, head.replace("\r\n", "|")))


def read_request(s, pending):
    while b"\r\n\r\n" not in pending:
        data = s.recv(65536)
        if not data:
            return None, b""
        pending += data
    head, rest = pending.split(b"\r\n\r\n", 1)
    head = head.decode("latin-1")
    length = 0
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = s.recv(65536)
        if not data:
            break
        rest += data
    return (head, rest[:length]), rest[length:]


def drop(s, how):
    if how == "reset":
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def flood(s, what):
    if what == "head":
        s.sendall(b"HTTP/1.1 200 OK\r\n")
        piece = b"X-Filler: " + b"f" * 1000 + b"\r\n"
    elif what == "trailer":
        s.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n")
        piece = b"X-Trailer: " + b"t" * 100 + b"\r\n"
    else:
        s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n")
        piece = b"b" * 4096
    end = time.time() + 30
    try:
        while time.time() < end:
            s.sendall(piece if what == "body" else piece * 16)
            if what == "body":
                time.sleep(0.002)
    except OSError:
        pass
    drop(s, "close")


def answer(s, head, r):
    if "flood" in r:
        flood(s, r["flood"])
        return False
    if r.get("silent"):
        time.sleep(r["silent"])
        return False
    if "raw" in r:
        s.sendall(r["raw"].encode("latin-1"))
        time.sleep(0.05)
        drop(s, r.get("drop", "close"))
        return False
    status = r.get("status", 200)
    reason = r.get("reason", "OK")
    headers = list(r.get("headers", []))
    if "body_size" in r:
        start = 0
        if r.get("range"):
            for line in head.split("\r\n"):
                if line.lower().startswith("range: bytes="):
                    start = int(line.split("=", 1)[1].rstrip("-"))
            status, reason = 206, "Partial Content"
            first = r.get("range_start", start)
            headers.append("Content-Range: bytes %d-%d/%d" % (first, r["body_size"] - 1, r["body_size"]))
        body = pattern(start, r["body_size"])
    elif "body_fill" in r:
        body = b"z" * r["body_fill"]
    else:
        body = r.get("body", "").encode("latin-1")
    if "chunks" in r:
        headers.append("Transfer-Encoding: chunked")
        out, pos = b"", 0
        for size in r["chunks"]:
            out += b"%x\r\n" % size + body[pos:pos + size] + b"\r\n"
            pos += size
        if r.get("terminator", True):
            out += b"0\r\n\r\n"
        body = out
    else:
        length = r.get("length", "auto")
        if length == "auto":
            headers.append("Content-Length: %d" % len(body))
        elif length != "none":
            headers.append("Content-Length: %s" % length)
    if not r.get("keep") and not r.get("quiet_close"):
        headers.append("Connection: close")
    data = ("HTTP/1.1 %d %s\r\n" % (status, reason)).encode() + "".join(h + "\r\n" for h in headers).encode() + b"\r\n"
    if "send" in r:
        s.sendall(data + body[:r["send"]])
        time.sleep(0.05)
        drop(s, r.get("drop", "close"))
        return False
    s.sendall(data + body)
    if r.get("hold"):
        time.sleep(r["hold"])
    return bool(r.get("keep"))


def serve(raw, conn_no, ctx):
    mode = script.get("mode", "tls")
    if mode == "tcp_silent":
        time.sleep(60)
        raw.close()
        return
    try:
        s = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    try:
        if "greeting" in script:
            s.sendall(script["greeting"].encode("latin-1"))
        if mode == "no_read":
            time.sleep(60)
            return
        pending = b""
        while True:
            req, pending = read_request(s, pending)
            if req is None:
                break
            head, body = req
            log(conn_no, head, len(body))
            with lock:
                r = replies.pop(0) if replies else None
            if r is None or not answer(s, head, r):
                break
    except (ssl.SSLError, OSError):
        pass
    finally:
        try:
            s.close()
        except OSError:
            pass


def main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, keyfile)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    while True:
        raw, _ = srv.accept()
        counter[0] += 1
        threading.Thread(target=serve, args=(raw, counter[0], ctx), daemon=True).start()


main()
