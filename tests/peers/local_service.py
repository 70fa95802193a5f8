#!/usr/bin/python3
"""The service stand-in as a local service, for trying the program by hand.

usage: local_service.py [--node-tool PATH] [--env FILE] [--auto-link]
                        [--no-script] [--display :N]

Makes a test certificate authority in a temporary folder, starts the stand-in
(service_peer.py) on 127.0.0.1 acting as the service, with three contacts and
one group of simulated users (recipients.py; the account is an admin of the
group, which the program can change, and it can make new ones), and prints
the environment
lines that point the program at it (also written to FILE with --env):

    eval "$(sed -n '/^export/p' FILE)"; build/release/zeltrani

The phone links the program when it is shown the pairing code: type "link"
(the phone looks at the X display named by DISPLAY or --display, takes a
screenshot with ImageMagick's import and reads the code with zbarimg), or
"scan TEXT" with the code's text. With --auto-link the phone keeps looking at
the display while the program pairs and links as soon as it sees a code.
Once the program has linked and published its keys, the contacts write a few
messages (one in the group) unless --no-script is given.

Commands on standard input, one a line:
    link                  the phone reads the code from the display
    scan TEXT             the phone reads TEXT
    write NAME TEXT       a contact (ola, bartek, celina) writes to the program
    group NAME TEXT       a contact writes to the group
    quit                  ends the service (so does end of input with no
                          --auto-link, or Ctrl-C)
What the program sends to the contacts is printed as they read it.

A test tool: the service it plays knows only what the engine's tests need.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import service_peer as sp  # noqa: E402

from axolotl.axolotladdress import AxolotlAddress  # noqa: E402
from axolotl.ecc.curve import Curve  # noqa: E402
from axolotl.groups.groupcipher import GroupCipher  # noqa: E402
from axolotl.groups.groupsessionbuilder import GroupSessionBuilder  # noqa: E402
from axolotl.groups.senderkeyname import SenderKeyName  # noqa: E402
from axolotl.identitykey import IdentityKey  # noqa: E402
from axolotl.sessionbuilder import SessionBuilder  # noqa: E402
from axolotl.sessioncipher import SessionCipher  # noqa: E402
from axolotl.state.prekeybundle import PreKeyBundle  # noqa: E402

HOST = "good.test"          # a name the test certificate covers
ACCOUNT = "48100200300"
CONTACTS = {"ola": ("48600100200@s.whatsapp.net", "Ola"),
            "bartek": ("48600100300@s.whatsapp.net", "Bartek"),
            "celina": ("48600100400@s.whatsapp.net", "Celina")}
GROUP = "120363000000000001@g.us"
SCRIPT = [(2, "write", "ola", "Cześć! Tu Ola, widzisz mnie?"),
          (3, "write", "bartek", "Hej, jutro o 10 w biurze?"),
          (3, "group", "ola", "Witajcie w grupie testowej"),
          (2, "write", "celina", "Zdjęcia wyślę wieczorem."),
          (3, "group", "bartek", "Dzięki, Ola!"),
          (2, "write", "ola", "Odpisz coś, sprawdzę, czy dochodzi.")]

client = {"bundle": None, "next_pk": 0}
sessions = set()            # contacts that have a session with the program
group_keys = set()          # contacts whose sender key the program has


# --- what the program publishes ----------------------------------------------

def child(node, tag):
    for c in node.get("children", []) or []:
        if c.get("tag") == tag:
            return c
    return None


def raw(node):
    return bytes.fromhex(node.get("bytes", "")) if node else b""


_decode = sp.NodeTool.decode


def decode_and_watch(self, plain):
    """Decodes a client stanza as the stand-in does, and keeps the program's
    key upload (its bundle for the contacts' sessions)."""
    node = _decode(self, plain)
    if node and node.get("tag") == "iq":
        attrs = dict(node.get("attrs", []))
        if attrs.get("xmlns") == "encrypt" and attrs.get("type") == "set":
            keys = child(node, "list")
            skey = child(node, "skey")
            pks = [(int.from_bytes(raw(child(k, "id")), "big"), raw(child(k, "value")))
                   for k in (keys or {}).get("children", []) or []]
            if skey:
                client["bundle"] = {
                    "reg": int.from_bytes(raw(child(node, "registration")), "big"),
                    "ident": raw(child(node, "identity")), "pks": pks,
                    "spk_id": int.from_bytes(raw(child(skey, "id")), "big"),
                    "spk": raw(child(skey, "value")), "sig": raw(child(skey, "signature"))}
                client["next_pk"] = 0
    return node


sp.NodeTool.decode = decode_and_watch


# --- the contacts writing ------------------------------------------------------

def point(data):
    return Curve.decodePoint(b"\x05" + data, 0)


def varint(n):
    return sp.varint(n)


def pad(plain):
    return plain + bytes([3]) * 3


def text_message(text):
    return sp.pb_bytes(1, text.encode())


def encrypt_to_client(device, plain):
    """A one-to-one Signal message from the contact's device to the program:
    (type, bytes); the session starts from the program's bundle."""
    if device.jid not in sessions:
        b = client["bundle"]
        if b is None:
            raise RuntimeError("the program has not published its keys yet")
        pk_id, pk = (b["pks"][client["next_pk"]] if client["next_pk"] < len(b["pks"]) else (None, None))
        client["next_pk"] += 1
        bundle = PreKeyBundle(b["reg"], 1, pk_id, point(pk) if pk else None, b["spk_id"], point(b["spk"]),
                              b["sig"], IdentityKey(point(b["ident"])))
        SessionBuilder(device.store, device.store, device.store, device.store,
                       sp_recipients().CLIENT, 1).processPreKeyBundle(bundle)
        sessions.add(device.jid)
    msg = SessionCipher(device.store, device.store, device.store, device.store,
                        sp_recipients().CLIENT, 1).encrypt(plain)
    return ("pkmsg" if msg.getType() == 3 else "msg"), msg.serialize()


def sp_recipients():
    import recipients
    return recipients


def message_id():
    return "3EB0" + os.urandom(8).hex().upper()


def enc(kind, data):
    return sp.jnode("enc", {"v": "2", "type": kind}, data=data)


def write(conn, name, text, in_group):
    """Runs in the stand-in's thread: a contact's message to the program."""
    if name not in CONTACTS:
        return "err no contact " + name
    if conn is None or not conn.alive or conn.state != "open":
        return "err the program is not connected"
    jid, notify = CONTACTS[name]
    device = sp.recipients_world(True).devices[jid]
    attrs = {"from": jid, "id": message_id(), "t": str(int(time.time())), "type": "text", "notify": notify}
    try:
        if not in_group:
            kind, data = encrypt_to_client(device, pad(text_message(text)))
            children = [enc(kind, data)]
        else:
            attrs["from"], attrs["participant"] = GROUP, jid
            children = []
            name_key = SenderKeyName(GROUP, AxolotlAddress(jid, 0))
            if jid not in group_keys:
                dist = GroupSessionBuilder(device.sender_keys).create(name_key).serialize()
                skdm = sp.pb_bytes(1, GROUP.encode()) + sp.pb_bytes(2, dist)
                kind, data = encrypt_to_client(device, pad(sp.pb_bytes(2, skdm)))
                children.append(enc(kind, data))
                group_keys.add(jid)
            sk = GroupCipher(device.sender_keys, name_key).encrypt(pad(text_message(text)))
            children.append(enc("skmsg", bytes(sk)))
    except Exception as e:
        return "err %s: %s" % (type(e).__name__, e)
    ok = sp.service.send(conn, sp.jnode("message", attrs, children))
    return "ok" if ok else "err write"


_command = sp.command


def command(conn, line):
    word, _, rest = line.partition(" ")
    if word in ("write", "group"):
        name, _, text = rest.partition(" ")
        return write(conn, name.lower(), text, word == "group")
    return _command(conn, line)


sp.command = command


# --- the stand-in in a thread, driven through a pipe ----------------------------

class Control:
    def __init__(self):
        self.lock = threading.Lock()
        cmd_r, cmd_w = os.pipe()
        ans_r, ans_w = os.pipe()
        os.dup2(cmd_r, 0)
        os.close(cmd_r)
        self.to = os.fdopen(cmd_w, "w", buffering=1)
        self.answers = os.fdopen(ans_r, "r")
        sys.stdout = os.fdopen(ans_w, "w", buffering=1)

    def ask(self, line):
        with self.lock:
            self.to.write(line + "\n")
            self.to.flush()
            return self.answers.readline().strip()


def read_screen(display):
    """The text of a code on the display, or None."""
    try:
        shot = subprocess.run(["import", "-display", display, "-window", "root", "png:-"],
                              capture_output=True, timeout=20).stdout
        out = subprocess.run(["zbarimg", "--raw", "-q", "-"], input=shot, capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return None
    text = out.stdout.decode(errors="replace").strip()
    return text.splitlines()[0] if text else None


def describe(plain_hex):
    """A contact's reading of what it got: the text, or what kind of content."""
    fields = sp_recipients().fields(bytes.fromhex(plain_hex)) or []
    for number, wire, value in fields:
        if number == 1 and wire == 2:
            return '"%s"' % value.decode(errors="replace")
        if number == 6 and wire == 2:
            for n, w, v in sp_recipients().fields(value) or []:
                if n == 1 and w == 2:
                    return '"%s"' % v.decode(errors="replace")
    return "content fields %s" % ",".join(str(f[0]) for f in fields)


def main():
    ap = argparse.ArgumentParser(description="The service stand-in as a local service for manual trials.")
    ap.add_argument("--node-tool", help="the zt_node_tool program (looked for under build/)")
    ap.add_argument("--env", help="also write the environment lines to this file")
    ap.add_argument("--auto-link", action="store_true", help="link as soon as a code is seen on the display")
    ap.add_argument("--no-script", action="store_true", help="the contacts write only when told")
    ap.add_argument("--display", default=os.environ.get("DISPLAY", ""), help="the X display the phone looks at")
    args = ap.parse_args()

    tool = args.node_tool
    if not tool:
        for sub in ("release", "test"):
            path = os.path.join(ROOT, "build", sub, "tests", "peers", "zt_node_tool")
            if os.access(path, os.X_OK):
                tool = path
                break
    if not tool:
        sys.exit("no zt_node_tool: build it (cmake -DZT_TESTS=ON, target zt_node_tool) or give --node-tool")

    out = os.fdopen(os.dup(1), "w", buffering=1)
    user_in = os.fdopen(os.dup(0), "r")

    def say(text):
        out.write(text + "\n")

    certs = tempfile.mkdtemp(prefix="zt-local-service-")
    subprocess.run([sys.executable, os.path.join(HERE, "make_certs.py"), certs], check=True)

    ctl = Control()
    sys.argv = ["service_peer.py", os.path.join(certs, "good.pem"), os.path.join(certs, "good.key"), tool]
    server = threading.Thread(target=sp.main, daemon=True)
    server.start()
    first = ctl.answers.readline().split()
    port, root = int(first[1]), first[3]

    for line in ["set service on", "set prekeys 0", "set jid %s:7@s.whatsapp.net" % ACCOUNT] + \
            ["world user %s 0" % jid for jid, _ in CONTACTS.values()] + \
            ["world group %s %s,%s,%s@s.whatsapp.net" % (GROUP, CONTACTS["ola"][0], CONTACTS["bartek"][0], ACCOUNT),
             "world admin %s %s@s.whatsapp.net" % (GROUP, ACCOUNT),
             "world admin %s %s" % (GROUP, CONTACTS["ola"][0]),
             "world describe %s Grupa do prób: zmieniaj nazwę, dodawaj i usuwaj osoby." % GROUP]:
        answer = ctl.ask(line)
        if answer != "ok":
            sys.exit("stand-in refused %r: %s" % (line, answer))

    env = ["export ZT_WEB_CLIENT_HOST=%s" % HOST,
           "export ZELTRANI_REDIRECT=%s=%d" % (HOST, port),
           "export SSL_CERT_FILE=%s" % os.path.join(certs, "ca.pem"),
           "export ZT_CERT_PUB=%s" % root]
    if args.env:
        with open(args.env, "w") as f:
            f.write("\n".join(env) + "\n")
    say("# the stand-in listens on 127.0.0.1:%d; certificates in %s" % (port, certs))
    for line in env:
        say(line)
    say("# commands: link | scan TEXT | write NAME TEXT | group NAME TEXT | quit")

    state = {"pairing": False, "linked": False, "script_at": None, "step": 0, "quit": False}

    def link(text=None):
        if text is None:
            if not args.display:
                say("phone: no display to look at (set DISPLAY or --display)")
                return False
            text = read_screen(args.display)
            if not text:
                say("phone: no code on the display")
                return False
        answer = ctl.ask("scan " + text)
        say("phone: scanned the code: " + answer)
        return answer == "ok"

    def events():
        last_look = 0.0
        while not state["quit"]:
            e = ctl.ask("event 0.5")
            now = time.monotonic()
            if e == "":
                state["quit"] = True
                return
            if e != "timeout":
                kind, _, rest = e.partition(" ")
                if kind == "connect":
                    say("service: connection %s" % rest)
                elif kind == "hello":
                    say("service: the program says hello (%s)" % rest)
                elif e == "answered pairing":
                    state["pairing"] = True
                    say("service: pairing codes sent; the program should show its code now")
                elif kind == "signed":
                    state["pairing"] = rest != "ok"
                    say("phone: the program signed the link: %s" % rest)
                elif kind == "upload":
                    say("service: the program published %s prekeys" % rest)
                elif e == "answered upload":
                    state["linked"] = True
                    # From now on the service holds enough of its keys, as
                    # after a real upload; later logins upload no more.
                    ctl.ask("set prekeys 100")
                    if not args.no_script and state["script_at"] is None:
                        state["script_at"] = now + 2
                elif kind == "got":
                    dev, mid, typ, plain = (rest.split() + ["", "", "", ""])[:4]
                    say("%s received %s (%s): %s" % (dev, mid, typ, describe(plain)))
                elif kind in ("undecryptable", "badpad", "nokey", "unknown", "badskdm", "bad"):
                    say("problem: " + e)
                elif kind == "closed":
                    say("service: the connection closed")
            if args.auto_link and state["pairing"] and now - last_look > 2:
                last_look = now
                text = read_screen(args.display) if args.display else None
                if text and link(text):
                    state["pairing"] = False
            if state["script_at"] is not None and now >= state["script_at"] and state["step"] < len(SCRIPT):
                delay, verb, name, text = SCRIPT[state["step"]]
                state["step"] += 1
                say("%s %s: %s -> %s" % (CONTACTS[name][1], "writes to the group" if verb == "group" else "writes",
                                         text, ctl.ask("%s %s %s" % (verb, name, text))))
                if state["step"] < len(SCRIPT):
                    state["script_at"] = now + SCRIPT[state["step"]][0]

    watcher = threading.Thread(target=events, daemon=True)
    watcher.start()
    try:
        for line in user_in:
            line = line.strip()
            if not line:
                continue
            if line == "quit":
                break
            if line == "link":
                link()
            elif line.startswith("scan "):
                link(line[5:].strip())
            else:
                say(ctl.ask(line))
        else:
            if args.auto_link:
                while not state["quit"]:
                    time.sleep(1)
    except KeyboardInterrupt:
        pass
    state["quit"] = True
    with ctl.lock:
        ctl.to.write("quit\n")
        ctl.to.flush()
    server.join(5)


if __name__ == "__main__":
    main()
