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
                     accept  normal | refuse (the port is closed: new TCP
                             connections are refused until "normal")
                     service off | on: act as the service after the
                             handshake (needs NODE_TOOL): a registration
                             payload gets pair-device with the references,
                             a login payload gets success; it answers the
                             prekey count, passive, ping, logout and prekey
                             upload iqs, and plays the phone (see "scan")
                     refs    the number of pairing references (default 3)
                     t       the "t" of success ("now" by default)
                     lid     the "lid" of success ("" leaves it out)
                     prekeys the count answered to the count iq (default 50;
                             "none" answers without a value)
                     upload  ok | error | silent: the answer to an upload
                     passive ok | silent
                     jid     the account's device JID the phone gives
                             (default "48100200300:7@s.whatsapp.net")
                     phonelid the account's LID ("" leaves it out)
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
    streamerror CODE [CONFLICT]
                     sends a stream:error with that code ("-" for none) and
                     a "conflict" child of that type
    scan TEXT [MODE] the phone scanned a code showing TEXT: it sends
                     pair-success with the account's signed data, the
                     account signature made with its own key; MODE good
                     (default) | badsig (a wrong account signature) |
                     shorthmac (a 31-byte HMAC) | badhmac | longkey (a
                     33-byte account key) | type1 (account type 1, HMAC
                     with the prefix) | type1plain (account type 1, HMAC
                     without it) | bigdetails (details too large for the
                     device record). The engine's answer is checked
                     (event "signed ok" or "signed bad"); after a good one
                     the stand-in sends stream:error 515.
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
    world ARGS       the other users' devices (tests/peers/recipients.py),
                     made on first use; while they exist the service
                     answers device-list, LID, key and group queries from
                     them and hands every message stanza to the devices it
                     names, then acks it:
                       world user JID N,N,...   an account and its devices
                       world users PREFIX FIRST COUNT N,N,...  COUNT such
                                 accounts, PREFIX and FIRST, FIRST+1, ...
                       world read on|off  devices decrypt what they get
                       world lid PHONEJID LID   the account's LID
                       world group JID M,M,... [lid]  a group's members
                       world admin GROUP JID  a member becomes an admin
                       world describe GROUP TEXT  the group's description
                       world private JID  the account cannot be added to
                                 groups (403)
                       world g2 normal|silent|error CODE [TEXT]  group
                                 iqs are answered, never answered, or
                                 refused with this error
                       world show GROUP  answers "members=M,M admins=A,A
                                 subject=TEXT" ("none" for no such group)
                       world groups  answers "groups JID,JID,..."
                       world drop DEVICE  the device is listed but has no keys
                       world refuse N   the next N messages get an error ack
    retry FROM PARTICIPANT ID COUNT KEYS
                     a device's retry receipt ("-" for no participant, no
                     count); KEYS "keys" adds the device's fresh bundle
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
    hello registration|login        what the handshake's payload was
    answered WHAT                   the service answered an iq (count,
                                    passive, ping, upload, logout, pairing)
    upload N                        a prekey upload with N keys
    signed ok|bad                   the engine's pair-device-sign
    usync QUERY USERS | keys DEVICES | groupquery GROUP
                                    the world answered a query
    groupset ACTION GROUP JID,JID   a group change (create, add, remove,
                                    promote, demote, subject, leave) asked
                                    for; the world keeps groups as the
                                    service does (the asking account must
                                    be a member, and an admin to change
                                    members), answers each participant
                                    with an error code where refused (404
                                    no such account or not a member, 409
                                    already a member, 403 private) and
                                    sends every member's devices a w:gp2
                                    notification of what changed
    message ID TO N                 a message stanza with N "to" nodes
    got DEVICE ID TYPE PLAINHEX [count=N]
                                    a device decrypted it (padding
                                    stripped)
    undecryptable|badpad|nokey|unknown DEVICE ID ...
                                    a device could not read it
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

from protobuf_read import fields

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


def pb_fields(data):
    """{field number: bytes} of the length-delimited fields (the first of
    each number); None if malformed."""
    found = fields(data)
    if found is None:
        return None
    out = {}
    for number, wire, value in found:
        if wire == 2:
            out.setdefault(number, value)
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

config = {"status": "101", "upgrade": "normal", "hello": "normal", "chain": "good", "accept": "normal",
          "service": "off", "refs": "3", "t": "now", "lid": "", "prekeys": "50", "upload": "ok",
          "passive": "ok", "jid": "48100200300:7@s.whatsapp.net", "phonelid": ""}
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
        return False
    node = tool.decode(plain)
    if node is None:
        return False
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
        return True
    return False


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
                    if not answer_by_rule(self, plain) and config["service"] == "on":
                        service.answer(self, plain)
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
        kind = "registration" if 19 in (pb_fields(payload) or {}) else "login"
        events.append("hello " + kind)
        if config["service"] == "on" and tool is not None:
            service.greet(self, kind)


# --- the service itself, and the phone ---------------------------------------

def jnode(tag, attrs=None, children=None, data=None):
    node = {"tag": tag, "attrs": [[k, v] for k, v in (attrs or {}).items()]}
    if children is not None:
        node["children"] = children
    elif data is not None:
        node["bytes"] = data.hex()
    return node


def xeddsa_verify(pub, msg, sig):
    unsigned = sig[:63] + bytes([sig[63] & 0x7F])
    try:
        ed = xeddsa.curve25519_pub_to_ed25519_pub(pub, sig[63] >> 7 == 1)
        return bool(xeddsa.ed25519_verify(unsigned, ed, msg))
    except Exception:
        return False


def hmac256(key, data):
    from cryptography.hazmat.primitives import hmac as chmac
    h = chmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h.finalize()


class Service:
    """Answers a connected client as the service would, and plays the phone."""

    def __init__(self):
        self.account_priv = os.urandom(32)
        self.account_pub = bytes(xeddsa.priv_to_curve25519_pub(self.account_priv))
        self.pairing = None     # what the phone sent: details and the QR's keys

    def send(self, conn, node):
        plain = tool.encode(node)
        if plain is None:
            return False
        return conn.send_plain(plain)

    def greet(self, conn, kind):
        if kind == "registration":
            refs = [jnode("ref", data=("stand-in-ref-%d-%s" % (i, os.urandom(4).hex())).encode())
                    for i in range(int(config["refs"]))]
            self.send(conn, jnode("iq", {"id": "pd-1", "type": "set", "xmlns": "md", "from": "s.whatsapp.net"},
                                  [jnode("pair-device", children=refs)]))
            events.append("answered pairing")
        else:
            t = str(int(time.time())) if config["t"] == "now" else config["t"]
            attrs = {"t": t}
            if config["lid"]:
                attrs["lid"] = config["lid"]
            self.send(conn, jnode("success", attrs))

    def result(self, conn, node, children=None, what=""):
        attrs = dict(node.get("attrs", []))
        self.send(conn, jnode("iq", {"id": attrs.get("id", ""), "type": "result", "from": "s.whatsapp.net"},
                              children))
        events.append("answered " + what)

    def answer(self, conn, plain):
        node = tool.decode(plain)
        if node is None:
            return
        attrs = dict(node.get("attrs", []))
        kids = node.get("children", [])
        tags = [c.get("tag") for c in kids]
        world = recipients_world(False)
        if node.get("tag") == "message" and world is not None:
            self.send(conn, world.on_message(node, events))
            return
        if node.get("tag") != "iq":
            return
        if world is not None:
            import recipients
            children = world.answer_iq(attrs, kids, events, recipients.bare(config["jid"]))
            if children == "silent":
                return
            if isinstance(children, tuple):
                self.send(conn, jnode("iq", {"id": attrs.get("id", ""), "type": "error",
                                             "from": attrs.get("to", "s.whatsapp.net")},
                                      [jnode("error", dict([("code", children[1])] +
                                                           ([("text", children[2])] if children[2] else [])))]))
                return
            if children is not None:
                self.send(conn, jnode("iq", {"id": attrs.get("id", ""), "type": "result",
                                             "from": attrs.get("to", "s.whatsapp.net")}, children))
                for note in world.take_notes():
                    self.send(conn, note)
                return
        ns, typ = attrs.get("xmlns"), attrs.get("type")
        if ns == "encrypt" and typ == "get" and "count" in tags:
            count = {} if config["prekeys"] == "none" else {"value": config["prekeys"]}
            self.result(conn, node, [jnode("count", count)], "count")
        elif ns == "encrypt" and typ == "set":
            keys = [c for c in kids if c.get("tag") == "list"]
            n = len(keys[0].get("children", [])) if keys else 0
            events.append("upload %d" % n)
            if config["upload"] == "ok":
                self.result(conn, node, None, "upload")
            elif config["upload"] == "error":
                self.send(conn, jnode("iq", {"id": attrs.get("id", ""), "type": "error"},
                                      [jnode("error", {"code": "500", "text": "stand-in refused"})]))
                events.append("answered upload-error")
        elif ns == "passive":
            if config["passive"] == "ok":
                self.result(conn, node, None, "passive")
        elif ns == "w:p" and "ping" in tags:
            self.result(conn, node, None, "ping")
        elif ns == "md" and "remove-companion-device" in tags:
            self.result(conn, node, None, "logout")
        elif typ == "result" and "pair-device-sign" in tags:
            self.check_sign(conn, kids[tags.index("pair-device-sign")])

    def scan(self, conn, text, mode):
        """The phone read TEXT from a code: it answers with pair-success."""
        fragment = text.split("#", 1)[1] if "#" in text else ""
        fields = fragment.split(",")
        if len(fields) != 5:
            return "err not a pairing text"
        import base64
        ref, noise_pub, ident_pub, secret = fields[0], *[base64.b64decode(f) for f in fields[1:4]]
        details = pb_varint(1, 42) + pb_varint(2, int(time.time())) + pb_varint(3, 3)
        if mode == "bigdetails":
            details += pb_bytes(9, bytes(600))
        kind = 1 if mode in ("type1", "type1plain") else 0
        if kind:
            details += pb_varint(5, 1)
        p = 5 if kind else 0
        account_sig = bytearray(sign(self.account_priv, bytes([6, p]) + details + ident_pub))
        if mode == "badsig":
            account_sig[10] ^= 1
        key = self.account_pub + (b"\x00" if mode == "longkey" else b"")
        signed = pb_bytes(1, details) + pb_bytes(2, key) + pb_bytes(3, bytes(account_sig))
        mac = hmac256(secret, (b"\x06\x05" if mode == "type1" else b"") + signed)
        if mode == "shorthmac":
            mac = mac[:31]
        elif mode == "badhmac":
            mac = bytes([mac[0] ^ 1]) + mac[1:]
        identity = pb_bytes(1, signed) + pb_bytes(2, mac) + (pb_varint(3, 1) if kind else b"")
        device = {"jid": config["jid"]}
        if config["phonelid"]:
            device["lid"] = config["phonelid"]
        self.pairing = {"details": details, "ident": ident_pub, "ref": ref}
        ok = self.send(conn, jnode("iq", {"id": "ps-1", "type": "set", "xmlns": "md", "from": "s.whatsapp.net"},
                                   [jnode("pair-success", children=[
                                       jnode("device-identity", data=identity),
                                       jnode("device", device),
                                       jnode("platform", {"name": "stand-in"})])]))
        return "ok" if ok else "err write"

    def check_sign(self, conn, sign_node):
        good = False
        ids = [c for c in sign_node.get("children", []) if c.get("tag") == "device-identity"]
        if ids and self.pairing and "bytes" in ids[0]:
            reply = pb_fields(bytes.fromhex(ids[0]["bytes"])) or {}
            details, sig = reply.get(1, b""), reply.get(4, b"")
            msg = b"\x06\x01" + details + self.pairing["ident"] + self.account_pub
            good = len(sig) == 64 and details == self.pairing["details"] and \
                xeddsa_verify(self.pairing["ident"], msg, sig)
        events.append("signed " + ("ok" if good else "bad"))
        if good:
            self.send(conn, jnode("stream:error", {"code": "515"}))


service = Service()

_world = []


def recipients_world(create):
    """The simulated devices of other users; made on first use."""
    if not _world and create:
        import recipients
        _world.append(recipients.world)
    return _world[0] if _world else None


listening = {"sock": None, "port": 0}


def apply_accept():
    """Closes the listening socket while connections are refused, and opens it
    again on the same port afterwards."""
    if config["accept"] == "refuse" and listening["sock"] is not None:
        listening["sock"].close()
        listening["sock"] = None
    elif config["accept"] != "refuse" and listening["sock"] is None:
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", listening["port"]))
        sock.listen(8)
        listening["sock"] = sock


def command(conn, line):
    """The answer to one control line; conn is the current connection."""
    word, _, rest = line.partition(" ")
    if word == "set":
        key, _, value = rest.partition(" ")
        if key not in config:
            return "err no such setting"
        config[key] = value
        if key == "accept":
            apply_accept()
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
    if word == "world":
        return recipients_world(True).command(rest.split())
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
    if word == "streamerror":
        if tool is None or conn.state != "open":
            return "err not open"
        code = args[0] if args else "-"
        node = jnode("stream:error", {"code": code} if code != "-" else {},
                     [jnode("conflict", {"type": args[1]})] if len(args) > 1 else None)
        return "ok" if service.send(conn, node) else "err write"
    if word == "scan":
        if tool is None or conn.state != "open":
            return "err not open"
        return service.scan(conn, args[0] if args else "", args[1] if len(args) > 1 else "good")
    if word == "retry":
        if tool is None or conn.state != "open" or len(args) != 5:
            return "err usage"
        receipt = recipients_world(True).retry_receipt(*args, str(int(time.time())))
        return "ok" if service.send(conn, receipt) else "err write"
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

    listening["sock"], listening["port"] = listener, listener.getsockname()[1]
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
        listener = listening["sock"]
        watch = [0] + ([listener] if listener is not None else [])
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
        if listener is not None and listener in readable:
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
