"""Simulated devices of the service's other users, for the service stand-in.

Every device is its own Signal party made of python3-axolotl (a port of the
original Signal library, written independently of the program): it publishes
a prekey bundle, decrypts what the client sends it, strips the padding, takes
sender keys and reads group messages. The stand-in answers the client's
device-list, LID, prekey-bundle and group queries from this world, and hands
every message stanza to the devices it names.
"""
import os

from axolotl.axolotladdress import AxolotlAddress
from axolotl.groups.groupcipher import GroupCipher
from axolotl.groups.groupsessionbuilder import GroupSessionBuilder
from axolotl.groups.senderkeyname import SenderKeyName
from axolotl.protocol.prekeywhispermessage import PreKeyWhisperMessage
from axolotl.protocol.senderkeydistributionmessage import SenderKeyDistributionMessage
from axolotl.protocol.whispermessage import WhisperMessage
from axolotl.sessioncipher import SessionCipher
from axolotl.tests.inmemoryaxolotlstore import InMemoryAxolotlStore
from axolotl.util.keyhelper import KeyHelper

from protobuf_read import fields
from sender_keys import SenderKeys

# The name the devices know the client by.
CLIENT = "client"
USER_SERVER = "s.whatsapp.net"


def device_jid(user_jid, device):
    user, _, server = user_jid.partition("@")
    return "%s:%d@%s" % (user, device, server) if device else user_jid


def bare(jid):
    user, _, server = jid.partition("@")
    return user.split(":")[0].split(".")[0] + "@" + server


class Device:
    def __init__(self, jid):
        self.jid = jid
        self.store = InMemoryAxolotlStore()
        self.sender_keys = SenderKeys()
        ident = self.store.getIdentityKeyPair()
        self.spk = KeyHelper.generateSignedPreKey(ident, 5)
        self.store.storeSignedPreKey(5, self.spk)
        self.next_pk = 1

    def bundle(self, reg_in_receipt=False):
        """The bundle's nodes: a fresh one-time prekey each time."""
        pk = KeyHelper.generatePreKeys(self.next_pk, 1)[0]
        self.next_pk += 1
        self.store.storePreKey(pk.getId(), pk)
        ident = self.store.getIdentityKeyPair().getPublicKey().getPublicKey().serialize()[1:]

        def node(tag, data=None, children=None):
            return {"tag": tag, "attrs": [], **({"bytes": data.hex()} if data is not None else {"children": children})}
        reg = node("registration", self.store.getLocalRegistrationId().to_bytes(4, "big"))
        keys = [node("type", b"\x05"), node("identity", ident),
                node("key", children=[node("id", pk.getId().to_bytes(3, "big")),
                                      node("value", pk.getKeyPair().getPublicKey().serialize()[1:])]),
                node("skey", children=[node("id", (5).to_bytes(3, "big")),
                                       node("value", self.spk.getKeyPair().getPublicKey().serialize()[1:]),
                                       node("signature", self.spk.getSignature())])]
        return reg, keys

    def decrypt(self, kind, data):
        c = SessionCipher(self.store, self.store, self.store, self.store, CLIENT, 1)
        if kind == "pkmsg":
            return bytes(c.decryptPkmsg(PreKeyWhisperMessage(serialized=data)))
        return bytes(c.decryptMsg(WhisperMessage(serialized=data)))

    def take_sender_key(self, group, data):
        msg = SenderKeyDistributionMessage(serialized=data)
        GroupSessionBuilder(self.sender_keys).process(SenderKeyName(group, AxolotlAddress(CLIENT, 0)), msg)

    def group_decrypt(self, group, data):
        return bytes(GroupCipher(self.sender_keys, SenderKeyName(group, AxolotlAddress(CLIENT, 0))).decrypt(data))


def unpad(plain):
    """The plaintext without its padding, or None when the padding is wrong."""
    if not plain:
        return None
    n = plain[-1]
    if n < 1 or n > 15 or len(plain) < n or plain[-n:] != bytes([n]) * n:
        return None
    return plain[:-n]


class World:
    def __init__(self):
        self.users = {}      # bare JID -> [device numbers]
        self.devices = {}    # device JID -> Device
        self.lids = {}       # phone JID -> LID
        self.groups = {}     # group JID -> {"members": [...], "lid": bool, "subject": str}
        self.ack_errors = 0  # message stanzas still to refuse
        self.read = True     # devices decrypt what they are sent

    def add_user(self, jid, numbers):
        self.users[jid] = numbers
        for n in numbers:
            d = device_jid(jid, n)
            if d not in self.devices:
                self.devices[d] = Device(d)

    def device_list(self, user):
        return [{"tag": "device", "attrs": [["id", str(n)]]} for n in self.users.get(user, [])]

    def answer_iq(self, attrs, kids, events):
        """The children of the result for a query of the world, or None."""
        ns, typ = attrs.get("xmlns"), attrs.get("type")
        tags = [c.get("tag") for c in kids]
        if ns == "usync" and "usync" in tags:
            us = kids[tags.index("usync")]
            parts = {c.get("tag"): c for c in us.get("children", [])}
            query = [c.get("tag") for c in parts.get("query", {}).get("children", [])]
            users = [dict(u.get("attrs", [])).get("jid", "") for u in parts.get("list", {}).get("children", [])]
            out = []
            for u in users:
                children = []
                if "devices" in query:
                    children.append({"tag": "devices", "attrs": [], "children": [
                        {"tag": "device-list", "attrs": [], "children": self.device_list(u)}]})
                if "lid" in query:
                    lid = self.lids.get(u)
                    children.append({"tag": "lid", "attrs": [["val", lid]] if lid else []})
                out.append({"tag": "user", "attrs": [["jid", u]], "children": children})
            events.append("usync %s %s" % ("+".join(query), ",".join(users)))
            return [{"tag": "usync", "attrs": [], "children": [{"tag": "list", "attrs": [], "children": out}]}]
        if ns == "encrypt" and typ == "get" and "key" in tags:
            asked = [dict(u.get("attrs", [])).get("jid", "") for u in kids[tags.index("key")].get("children", [])]
            out = []
            for jid in asked:
                d = self.devices.get(jid)
                if d is None:
                    out.append({"tag": "user", "attrs": [["jid", jid]], "children": [
                        {"tag": "error", "attrs": [["code", "404"]]}]})
                    continue
                reg, keys = d.bundle()
                out.append({"tag": "user", "attrs": [["jid", jid]], "children": [reg] + keys})
            events.append("keys " + ",".join(asked))
            return [{"tag": "list", "attrs": [], "children": out}]
        if ns == "w:g2" and typ == "get":
            group = attrs.get("to", "")
            g = self.groups.get(group)
            events.append("groupquery " + group)
            if g is None:
                return []
            gattrs = [["id", group.split("@")[0]], ["subject", g["subject"]]]
            if g["lid"]:
                gattrs.append(["addressing_mode", "lid"])
            people = [{"tag": "participant", "attrs": [["jid", m]]} for m in g["members"]]
            return [{"tag": "group", "attrs": gattrs, "children": people}]
        return None

    def on_message(self, node, events):
        """Hands a client's message stanza to its devices; the ack to send."""
        attrs = dict(node.get("attrs", []))
        mid, to = attrs.get("id", ""), attrs.get("to", "")
        kids = node.get("children", [])
        tos = []
        for c in kids:
            if c.get("tag") == "participants":
                tos = c.get("children", [])
        events.append("message %s %s %d" % (mid, to, len(tos)))
        for t in tos if self.read else []:
            jid = dict(t.get("attrs", [])).get("jid", "")
            for enc in t.get("children", []):
                self.deliver(jid, mid, enc, to, events)
        for c in kids:
            if c.get("tag") != "enc" or not self.read:
                continue
            if dict(c.get("attrs", [])).get("type") == "skmsg":
                self.deliver_group(to, mid, c, events)
            else:
                # A copy for one device alone (an answer to its retry).
                self.deliver(attrs.get("participant", to), mid, c, to, events)
        ack = {"class": "message", "id": mid, "from": to}
        if self.ack_errors > 0:
            self.ack_errors -= 1
            ack["error"] = "500"
        return {"tag": "ack", "attrs": [[k, v] for k, v in ack.items()]}

    def deliver(self, jid, mid, enc, to, events):
        d = self.devices.get(jid)
        ea = dict(enc.get("attrs", []))
        kind = ea.get("type", "")
        if d is None:
            events.append("unknown %s %s" % (jid, mid))
            return
        try:
            plain = unpad(d.decrypt(kind, bytes.fromhex(enc.get("bytes", ""))))
        except Exception as e:
            events.append("undecryptable %s %s %s" % (jid, mid, type(e).__name__))
            return
        if plain is None:
            events.append("badpad %s %s" % (jid, mid))
            return
        for number, wire, value in fields(plain) or []:
            if number == 2 and wire == 2:
                inner = dict((n, v) for n, w, v in fields(value) or [] if w == 2)
                try:
                    d.take_sender_key(inner.get(1, b"").decode(), inner.get(2, b""))
                except Exception as e:
                    events.append("badskdm %s %s %s" % (jid, mid, type(e).__name__))
        extra = " count=" + ea["count"] if "count" in ea else ""
        events.append("got %s %s %s %s%s" % (jid, mid, kind, plain.hex(), extra))

    def deliver_group(self, group, mid, enc, events):
        g = self.groups.get(group)
        if g is None:
            return
        data = bytes.fromhex(enc.get("bytes", ""))
        for m in g["members"]:
            for n in self.users.get(bare(m), []):
                jid = device_jid(bare(m), n)
                d = self.devices.get(jid)
                if d is None:
                    continue
                try:
                    plain = unpad(d.group_decrypt(group, data))
                except Exception as e:
                    events.append("nokey %s %s %s" % (jid, mid, type(e).__name__))
                    continue
                if plain is None:
                    events.append("badpad %s %s" % (jid, mid))
                    continue
                events.append("got %s %s skmsg %s" % (jid, mid, plain.hex()))

    def command(self, args):
        """World commands of the stand-in; the answer line."""
        if not args:
            return "err no command"
        word = args[0]
        if word == "user" and len(args) == 3:
            self.add_user(args[1], [int(n) for n in args[2].split(",") if n != ""])
            return "ok"
        if word == "users" and len(args) == 5:
            # users PREFIX FIRST COUNT N,N,...: COUNT accounts numbered from
            # FIRST, each with these devices.
            numbers = [int(n) for n in args[4].split(",") if n != ""]
            for i in range(int(args[3])):
                self.add_user("%s%d@%s" % (args[1], int(args[2]) + i, USER_SERVER), numbers)
            return "ok"
        if word == "read" and len(args) == 2:
            self.read = args[1] == "on"
            return "ok"
        if word == "lid" and len(args) == 3:
            self.lids[args[1]] = args[2]
            return "ok"
        if word == "group" and len(args) >= 3:
            self.groups[args[1]] = {"members": [m for m in args[2].split(",") if m],
                                    "lid": len(args) > 3 and args[3] == "lid", "subject": "Grupa testowa"}
            return "ok"
        if word == "drop" and len(args) == 2:
            # The device stays in its account's list but has no keys.
            self.devices.pop(args[1], None)
            return "ok"
        if word == "refuse" and len(args) == 2:
            self.ack_errors = int(args[1])
            return "ok"
        return "err unknown world command"

    def retry_receipt(self, frm, participant, mid, count, keys, t):
        """A retry receipt of a device that could not read a message."""
        device = participant if participant != "-" else frm
        d = self.devices.get(device)
        attrs = [["from", frm], ["id", mid], ["type", "retry"]]
        if participant != "-":
            attrs.append(["participant", participant])
        retry = [["id", mid], ["t", t], ["v", "1"]]
        if count != "-":
            retry.insert(0, ["count", count])
        children = [{"tag": "retry", "attrs": retry}]
        if keys == "keys" and d is not None:
            reg, ks = d.bundle()
            children.append(reg)
            children.append({"tag": "keys", "attrs": [], "children": ks})
        return {"tag": "receipt", "attrs": attrs, "children": children}


world = World()
