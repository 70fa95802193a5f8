#!/usr/bin/python3
"""A local stand-in of the messaging service's connection server, for tests.

usage: service_peer.py CERT KEY [NODE_TOOL]

Listens on 127.0.0.1 (an ephemeral port) and speaks the server side of the
service connection: TLS with the given certificate, the WebSocket upgrade on
"/ws/chat", WebSocket framing, the prologue and the 3-byte frame stream, the
Noise_XX_25519_AESGCM_SHA256 responder with a certificate chain (an
intermediate certificate signed by a test root key, the leaf signed by the
intermediate, both with curve25519 signatures) and then AES-256-GCM transport
frames. All its cryptography is python3-cryptography's and python3-xeddsa's.
Stanzas travel as plaintext bytes (flag byte and encoded node). With
NODE_TOOL (the program's node codec as a line tool, tests/peers/node_tool.cpp)
it can also read and write stanzas as JSON nodes and answer them by rules:
    {"tag": "iq", "attrs": [["id", "1"], ["type", "get"]], "children": [...]}
    (or "bytes": "<hex>" in place of "children").

On start it prints one line:
    PORT <port> ROOT <root public key hex> SERVER <server static key hex>
Connections are served one after another; a new one replaces the current.

Then it reads commands on standard input, one a line, and answers each with
exactly one line ("ok", "err <why>", or the answer named below):
    set KEY VALUE    how later connections behave:
                     status  VALUE is the upgrade status ("101" by default,
                             e.g. "403 Forbidden")
                     upgrade normal | silent (never answer the upgrade)
                             | drop (close the connection instead) | ping (a
                             ping right behind the reply, in the same write)
                     hello   normal | silent (never answer the client hello)
                             | static47 (a 47-byte static field) | badstatic
                             (a static key that does not decrypt) | badpayload
                             (a payload that does not decrypt) | garbage (no
                             field 3)
                     chain   good | badinter (a bad intermediate signature)
                             | leafkey (the leaf names another key) | badleaf
                             (a bad leaf signature) | garbage
    send HEX         seals the plaintext as one frame in one binary
                     WebSocket frame
    sendmany HEX N   N such frames written at once
    send2 HEX N      the same frame, but only its first N bytes now
    rest             the rest of what send2 held back
    sendfrag HEX     one frame over two WebSocket frames (binary, not final,
                     then a continuation)
    sendmasked HEX   one frame in a masked WebSocket frame
    bad HEX          a sealed frame with one byte changed (counter advances)
    short            a 10-byte frame (counter advances)
    ping HEX | text TEXT | close | raw HEX
                     a ping, a text frame, a close frame, raw bytes
    drop             closes the TCP connection (after what is queued)
    sendnode JSON    encodes a node and sends it (needs NODE_TOOL)
    rule JSON        answers client stanzas from now on (needs NODE_TOOL):
                     {"tag": T, "attrs": {K: V, ...}, "child": C,
                      "reply": NODE, "times": N}
                     a stanza with tag T, those attribute values and (when
                     given) a child tagged C is answered with NODE, where an
                     attribute value "$name" takes the stanza's attribute
                     "name" (so "$id" echoes the id); the first matching rule
                     answers, at most N times (default: always)
    rules clear      forgets every rule
    event SECONDS    waits for the next event and answers it, or "timeout"
    quit             ends the server
Events, in the order they happened:
    connect N                       a connection was accepted (from 1)
    request HEAD                    the upgrade request, line ends as "|"
    login PAYLOADHEX CLIENTKEYHEX   the handshake completed
    frame PLAINHEX HEADERHEX        a stanza frame from the client and the
                                    WebSocket header it came in (mask key
                                    left out)
    pong HEX | wsclose | closed     the client's pong, close frame, or end
    replied TAG                     a rule answered a stanza with TAG
    bad WHAT                        the client broke the protocol: unmasked,
                                    prologue, hello, finish, decrypt
"""
import collections
import json
import os
import subprocess
import select
import socket
import ssl
import sys
import time

import xeddsa
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

PROLOGUE = bytes([0x57, 0x41, 0x06, 0x03])
NOISE_NAME = b"Noise_XX_25519_AESGCM_SHA256\0\0\0\0"


# --- protobuf, the few shapes the handshake needs ---------------------------

def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def pb_bytes(field, data):
    return varint(field << 3 | 2) + varint(len(data)) + data


def pb_varint(field, value):
    return varint(field << 3) + varint(value)


def read_varint(data, i):
    """The varint at i and the position after it (IndexError past the end)."""
    n, shift = 0, 0
    while True:
        b = data[i]
        i += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return n, i


def pb_fields(data):
    """{field number: bytes} of the length-delimited fields; None if malformed."""
    out, i = {}, 0
    try:
        while i < len(data):
            key, i = read_varint(data, i)
            wire = key & 7
            if wire == 0:
                _, i = read_varint(data, i)
            elif wire == 2:
                n, i = read_varint(data, i)
                if i + n > len(data):
                    return None
                out.setdefault(key >> 3, data[i:i + n])
                i += n
            else:
                return None
    except IndexError:
        return None
    return out


# --- keys and the certificate chain ----------------------------------------

def sign(priv, msg):
    return xeddsa.ed25519_priv_sign(xeddsa.priv_force_sign(priv, False), msg, os.urandom(64))


def raw_pub(key):
    from cryptography.hazmat.primitives import serialization
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


root_priv = os.urandom(32)
root_pub = bytes(xeddsa.priv_to_curve25519_pub(root_priv))
inter_priv = os.urandom(32)
inter_pub = bytes(xeddsa.priv_to_curve25519_pub(inter_priv))
server_static = X25519PrivateKey.generate()
server_pub = raw_pub(server_static)


def chain(kind):
    if kind == "garbage":
        return b"\x0a\x05hello"
    inter_details = pb_varint(1, 1) + pb_bytes(2, b"stand-in root") + pb_bytes(3, inter_pub)
    inter_sig = bytearray(sign(root_priv, inter_details))
    leaf_key = raw_pub(X25519PrivateKey.generate()) if kind == "leafkey" else server_pub
    leaf_details = pb_varint(1, 2) + pb_bytes(2, b"stand-in intermediate") + pb_bytes(3, leaf_key)
    leaf_sig = bytearray(sign(inter_priv, leaf_details))
    if kind == "badinter":
        inter_sig[5] ^= 1
    if kind == "badleaf":
        leaf_sig[5] ^= 1
    leaf = pb_bytes(1, leaf_details) + pb_bytes(2, bytes(leaf_sig))
    inter = pb_bytes(1, inter_details) + pb_bytes(2, bytes(inter_sig))
    return pb_bytes(1, leaf) + pb_bytes(2, inter)


# --- Noise ------------------------------------------------------------------

def hkdf64(ikm, salt):
    return HKDF(algorithm=hashes.SHA256(), length=64, salt=salt, info=None).derive(ikm)


def iv(n):
    return bytes(8) + n.to_bytes(4, "big")


class Noise:
    def __init__(self):
        self.h = NOISE_NAME
        self.ck = NOISE_NAME
        self.key = None
        self.n = 0

    def mix_hash(self, data):
        d = hashes.Hash(hashes.SHA256())
        d.update(self.h + data)
        self.h = d.finalize()

    def mix_dh(self, shared):
        out = hkdf64(shared, self.ck)
        self.ck, self.key, self.n = out[:32], AESGCM(out[32:]), 0

    def encrypt(self, plain):
        ct = self.key.encrypt(iv(self.n), plain, self.h)
        self.n += 1
        self.mix_hash(ct)
        return ct

    def decrypt(self, ct):
        plain = self.key.decrypt(iv(self.n), ct, self.h)
        self.n += 1
        self.mix_hash(ct)
        return plain


# --- WebSocket ---------------------------------------------------------------

def ws_frame(opcode, payload, final=True, mask=None):
    head = bytearray([(0x80 if final else 0) | opcode])
    m = 0x80 if mask else 0
    n = len(payload)
    if n <= 125:
        head.append(m | n)
    elif n <= 65535:
        head.append(m | 126)
        head += n.to_bytes(2, "big")
    else:
        head.append(m | 127)
        head += n.to_bytes(8, "big")
    if mask:
        head += mask
        payload = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
    return bytes(head) + payload


# --- the server ---------------------------------------------------------------

config = {"status": "101", "upgrade": "normal", "hello": "normal", "chain": "good"}
events = collections.deque()
rules = []


class NodeTool:
    """The program's node codec, run as a line tool."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        return None if answer in ("", "err") else answer

    def decode(self, plain):
        text = self.ask("dec " + plain.hex())
        return json.loads(text) if text else None

    def encode(self, node):
        text = self.ask("enc " + json.dumps(node))
        return bytes.fromhex(text) if text else None


tool = None


def substitute(node, attrs):
    out = dict(node)
    out["attrs"] = [[k, attrs.get(v[1:], "") if v.startswith("$") else v] for k, v in node.get("attrs", [])]
    if "children" in node:
        out["children"] = [substitute(c, attrs) for c in node["children"]]
    return out


def answer_by_rule(conn, plain):
    if not rules or tool is None:
        return
    node = tool.decode(plain)
    if node is None:
        return
    attrs = dict(node.get("attrs", []))
    children = [c.get("tag") for c in node.get("children", [])]
    for rule in rules:
        if rule.get("tag") not in (None, node.get("tag")):
            continue
        if any(attrs.get(k) != v for k, v in rule.get("attrs", {}).items()):
            continue
        if "child" in rule and rule["child"] not in children:
            continue
        reply = tool.encode(substitute(rule["reply"], attrs))
        if reply is not None:
            conn.send_plain(reply)
            events.append("replied " + node.get("tag", ""))
        if "times" in rule:
            rule["times"] -= 1
            if rule["times"] <= 0:
                rules.remove(rule)
        return


class Conn:
    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.state = "upgrade"
        self.raw = b""           # WebSocket bytes not yet parsed
        self.stream = b""        # frame stream
        self.header = b""        # the WebSocket header of the last data frame
        self.noise = None
        self.e = None
        self.send_key = self.recv_key = None
        self.send_n = self.recv_n = 0
        self.held = b""
        self.out = bytearray()   # written as the client takes it
        self.drop_when_sent = False
        self.alive = True

    def write(self, data):
        if not self.alive:
            return False
        self.out += data
        self.flush()
        return True

    def flush(self):
        while self.out and self.alive:
            try:
                n = self.sock.send(self.out[:262144])
            except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                return
            except OSError:
                self.close()
                events.append("closed")
                return
            del self.out[:n]
        if not self.out and self.drop_when_sent:
            self.drop()

    def drop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close()

    def send_plain(self, plain):
        sealed = self.seal(plain)
        return self.write(ws_frame(2, len(sealed).to_bytes(3, "big") + sealed))

    def seal(self, plain):
        ct = self.send_key.encrypt(iv(self.send_n), plain, None)
        self.send_n += 1
        return ct

    def close(self):
        if self.alive:
            self.alive = False
            try:
                self.sock.close()
            except OSError:
                pass

    def received(self, data):
        self.raw += data
        if self.state == "upgrade":
            end = self.raw.find(b"\r\n\r\n")
            if end < 0:
                return
            head = self.raw[:end].decode("latin-1")
            self.raw = self.raw[end + 4:]
            events.append("request " + head.replace("\r\n", "|"))
            if config["upgrade"] == "silent":
                self.state = "silent"
                return
            if config["upgrade"] == "drop":
                self.close()
                events.append("closed")
                return
            if config["status"] != "101":
                self.write(("HTTP/1.1 %s\r\nServer: stand-in\r\nContent-Length: 0\r\n\r\n"
                            % config["status"]).encode())
                self.state = "silent"
                return
            behind = ws_frame(9, b"behind") if config["upgrade"] == "ping" else b""
            self.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                       b"Connection: Upgrade\r\nSec-WebSocket-Accept: stand-in\r\n\r\n" + behind)
            self.state = "hello"
        if self.state == "silent":
            self.raw = b""
            return
        self.parse_ws()
        self.parse_stream()

    def parse_ws(self):
        while len(self.raw) >= 2:
            b0, b1 = self.raw[0], self.raw[1]
            n, at = b1 & 0x7F, 2
            if n == 126:
                if len(self.raw) < 4:
                    return
                n, at = int.from_bytes(self.raw[2:4], "big"), 4
            elif n == 127:
                if len(self.raw) < 10:
                    return
                n, at = int.from_bytes(self.raw[2:10], "big"), 10
            header = self.raw[:at]
            if not b1 & 0x80:
                events.append("bad unmasked")
                mask = bytes(4)
            else:
                mask = self.raw[at:at + 4]
                at += 4
            if len(self.raw) < at + n:
                return
            payload = bytes(b ^ mask[i & 3] for i, b in enumerate(self.raw[at:at + n]))
            self.raw = self.raw[at + n:]
            op = b0 & 0x0F
            if op in (0, 2):
                self.stream += payload
                self.header = header
            elif op == 10:
                events.append("pong " + payload.hex())
            elif op == 8:
                events.append("wsclose")

    def parse_stream(self):
        while True:
            if self.state == "hello":
                if len(self.stream) < 4:
                    return
                if self.stream[:4] != PROLOGUE:
                    events.append("bad prologue")
                    self.state = "broken"
                    return
                self.stream = self.stream[4:]
                self.state = "hello2"
            if len(self.stream) < 3:
                return
            n = int.from_bytes(self.stream[:3], "big")
            if len(self.stream) < 3 + n:
                return
            frame, self.stream = self.stream[3:3 + n], self.stream[3 + n:]
            if self.state == "hello2":
                self.on_hello(frame)
            elif self.state == "finish":
                self.on_finish(frame)
            elif self.state == "open":
                try:
                    plain = self.recv_key.decrypt(iv(self.recv_n), frame, None)
                except Exception:
                    events.append("bad decrypt")
                    plain = None
                self.recv_n += 1
                if plain is not None:
                    events.append("frame %s %s" % (plain.hex(), self.header.hex()))
                    answer_by_rule(self, plain)
            else:
                return

    def on_hello(self, frame):
        outer = pb_fields(frame) or {}
        inner = pb_fields(outer.get(2, b"")) or {}
        ce = inner.get(1, b"")
        if len(ce) != 32:
            events.append("bad hello")
            self.state = "broken"
            return
        mode = config["hello"]
        if mode == "silent":
            self.state = "broken"
            return
        n = Noise()
        n.mix_hash(PROLOGUE)
        n.mix_hash(ce)
        self.e = X25519PrivateKey.generate()
        e_pub = raw_pub(self.e)
        client_e = X25519PublicKey.from_public_bytes(ce)
        n.mix_hash(e_pub)
        n.mix_dh(self.e.exchange(client_e))
        static = bytearray(n.encrypt(server_pub))
        n.mix_dh(server_static.exchange(client_e))
        payload = bytearray(n.encrypt(chain(config["chain"])))
        if mode == "static47":
            static = static[:47]
        elif mode == "badstatic":
            static[3] ^= 1
        elif mode == "badpayload":
            payload[3] ^= 1
        body = pb_bytes(1, e_pub) + pb_bytes(2, bytes(static)) + pb_bytes(3, bytes(payload))
        msg = pb_bytes(4 if mode == "garbage" else 3, body)
        self.noise = n
        self.state = "finish"
        self.write(ws_frame(2, len(msg).to_bytes(3, "big") + msg))

    def on_finish(self, frame):
        outer = pb_fields(frame) or {}
        inner = pb_fields(outer.get(4, b"")) or {}
        try:
            client_static = self.noise.decrypt(inner.get(1, b""))
            self.noise.mix_dh(self.e.exchange(X25519PublicKey.from_public_bytes(client_static)))
            payload = self.noise.decrypt(inner.get(2, b""))
        except Exception:
            events.append("bad finish")
            self.state = "broken"
            return
        keys = hkdf64(b"", self.noise.ck)
        self.recv_key, self.send_key = AESGCM(keys[:32]), AESGCM(keys[32:])
        self.state = "open"
        events.append("login %s %s" % (payload.hex() or "-", client_static.hex()))


def command(conn, line):
    """The answer to one control line; conn is the current connection."""
    word, _, rest = line.partition(" ")
    if word == "set":
        key, _, value = rest.partition(" ")
        if key not in config:
            return "err no such setting"
        config[key] = value
        return "ok"
    if word == "rule":
        if tool is None:
            return "err no node tool"
        try:
            rule = json.loads(rest)
        except ValueError:
            return "err not JSON"
        if not isinstance(rule, dict) or "reply" not in rule:
            return "err no reply"
        rules.append(rule)
        return "ok"
    if line == "rules clear":
        rules.clear()
        return "ok"
    if conn is None or not conn.alive:
        return "err no connection"
    if word == "sendnode":
        if tool is None:
            return "err no node tool"
        if conn.state != "open":
            return "err not open"
        try:
            plain = tool.encode(json.loads(rest))
        except ValueError:
            plain = None
        if plain is None:
            return "err not a node"
        return "ok" if conn.send_plain(plain) else "err write"
    args = rest.split()
    if word in ("send", "sendmany", "send2", "sendfrag", "sendmasked", "bad", "short"):
        if conn.state != "open":
            return "err not open"
        if word == "short":
            conn.send_n += 1
            return "ok" if conn.write(ws_frame(2, bytes([0, 0, 10]) + bytes(10))) else "err write"
        plain = bytes.fromhex(args[0]) if args and args[0] != "-" else b""
        sealed = bytearray(conn.seal(plain))
        if word == "bad":
            sealed[len(sealed) // 2] ^= 0x40
        frame = len(sealed).to_bytes(3, "big") + bytes(sealed)
        if word == "sendmany":
            data = ws_frame(2, frame)
            for _ in range(int(args[1]) - 1):
                data += ws_frame(2, len(sealed).to_bytes(3, "big") + conn.seal(plain))
        elif word == "sendfrag":
            cut = len(frame) // 2
            data = ws_frame(2, frame[:cut], final=False) + ws_frame(0, frame[cut:])
        elif word == "sendmasked":
            data = ws_frame(2, frame, mask=os.urandom(4))
        else:
            data = ws_frame(2, frame)
        if word == "send2":
            cut = int(args[1])
            data, conn.held = data[:cut], data[cut:]
        return "ok" if conn.write(data) else "err write"
    if word == "rest":
        data, conn.held = conn.held, b""
        return "ok" if conn.write(data) else "err write"
    if word == "ping":
        return "ok" if conn.write(ws_frame(9, bytes.fromhex(rest.strip()))) else "err write"
    if word == "text":
        return "ok" if conn.write(ws_frame(1, rest.encode())) else "err write"
    if word == "close":
        return "ok" if conn.write(ws_frame(8, b"")) else "err write"
    if word == "raw":
        return "ok" if conn.write(bytes.fromhex(rest.strip())) else "err write"
    if word == "drop":
        conn.drop_when_sent = True
        conn.flush()
        return "ok"
    return "err unknown command"


def main():
    global tool
    cert, key = sys.argv[1:3]
    if len(sys.argv) > 3:
        tool = NodeTool(sys.argv[3])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d ROOT %s SERVER %s" % (listener.getsockname()[1], root_pub.hex(), server_pub.hex()), flush=True)

    conn = None
    count = 0
    control = b""
    waiting = None          # deadline of a pending "event" command

    def answer(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    while True:
        if waiting is not None and events:
            answer(events.popleft())
            waiting = None
        if waiting is not None and time.monotonic() >= waiting:
            answer("timeout")
            waiting = None
        watch = [listener, 0]
        if conn is not None and conn.alive:
            watch.append(conn.sock)
        timeout = None if waiting is None else max(0.0, waiting - time.monotonic())
        if conn is not None and conn.alive and conn.sock.pending():
            timeout = 0
        sending = [conn.sock] if conn is not None and conn.alive and conn.out else []
        readable, writable, _ = select.select(watch, sending, [], timeout)
        if sending and writable:
            conn.flush()
        if conn is not None and conn.alive and conn.sock.pending() and conn.sock not in readable:
            readable.append(conn.sock)
        if listener in readable:
            raw_sock, _ = listener.accept()
            raw_sock.settimeout(10)
            try:
                tls_sock = ctx.wrap_socket(raw_sock, server_side=True)
                tls_sock.setblocking(False)
            except (OSError, ssl.SSLError):
                raw_sock.close()
                tls_sock = None
            if tls_sock is not None:
                if conn is not None:
                    conn.close()
                count += 1
                conn = Conn(tls_sock, count)
                events.append("connect %d" % count)
        if conn is not None and conn.alive and conn.sock in readable:
            try:
                data = conn.sock.recv(65536)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                data = None
            except (OSError, ssl.SSLError):
                data = b""
            if data is None:
                pass
            elif data:
                conn.received(data)
            else:
                conn.close()
                events.append("closed")
        if 0 in readable:
            data = os.read(0, 65536)
            if not data:
                return
            control += data
        while b"\n" in control and waiting is None:
            line, control = control.split(b"\n", 1)
            line = line.decode().strip()
            if not line:
                continue
            if line == "quit":
                return
            if line.startswith("event"):
                parts = line.split()
                waiting = time.monotonic() + (float(parts[1]) if len(parts) > 1 else 5.0)
                continue
            answer(command(conn, line))


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
