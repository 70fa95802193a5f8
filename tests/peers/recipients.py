"""Simulated devices of the service's other users, for the service stand-in.

Every device is its own Signal party made of python3-axolotl (a port of the
original Signal library, written independently of the program): it publishes
a prekey bundle, decrypts what the client sends it, strips the padding, takes
sender keys and reads group messages. The stand-in answers the client's
device-list, LID, prekey-bundle and group queries from this world, and hands
every message stanza to the devices it names.
"""
import os
import time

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
        self.groups = {}     # group JID -> {"members": [...], "lid": bool, "subject": str,
        #                     "admins": {...}, "super": {...}, "description": str}
        self.private = set() # accounts that cannot be added to groups
        self.g2 = ("normal",) # how group iqs are answered: normal, silent, error
        self.created = 0     # groups made by create
        self.notes = []      # group notifications waiting to be sent
        self.note_id = 0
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

    def answer_iq(self, attrs, kids, events, me=""):
        """The children of the result for a query of the world, None, or (for
        groups) an error or silence; `me` is the asking account's JID."""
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
        if ns == "w:g2":
            return self.groups_iq(attrs, kids, events, me)
        return None

    # --- groups, as the service keeps them --------------------------------

    def new_group(self, members, subject):
        return {"members": list(members), "lid": False, "subject": subject, "admins": set(),
                "super": set(), "description": ""}

    def group_node(self, group, g):
        gattrs = [["id", group.split("@")[0]], ["subject", g["subject"]]]
        if g["lid"]:
            gattrs.append(["addressing_mode", "lid"])
        people = []
        for m in g["members"]:
            pattrs = [["jid", m]]
            phone = self.phone_of(m)
            if phone:
                pattrs.append(["phone_number", phone])
            if m in g["super"]:
                pattrs.append(["type", "superadmin"])
            elif m in g["admins"]:
                pattrs.append(["type", "admin"])
            people.append({"tag": "participant", "attrs": pattrs})
        children = list(people)
        if g["description"]:
            children.insert(0, {"tag": "description", "attrs": [["id", "D1"]], "children": [
                {"tag": "body", "attrs": [], "bytes": g["description"].encode().hex()}]})
        return {"tag": "group", "attrs": gattrs, "children": children}

    def phone_of(self, jid):
        """The phone JID of a member known by its LID, or None."""
        if "@lid" not in jid:
            return None
        for phone, lid in self.lids.items():
            if lid == jid:
                return phone
        return None

    def groups_iq(self, attrs, kids, events, me):
        """The answer to a group iq: children of a result, ("error", CODE,
        TEXT), or "silent"."""
        typ, to = attrs.get("type"), attrs.get("to", "")
        first = kids[0] if kids else {}
        tag = first.get("tag", "")
        if typ == "get":
            events.append("groupquery " + to)
        else:
            parts = [dict(p.get("attrs", [])).get("jid") or dict(p.get("attrs", [])).get("id", "")
                     for p in first.get("children", []) or [] if p.get("tag") in ("participant", "group")]
            events.append("groupset %s %s %s" % (tag, to, ",".join(parts)))
        if self.g2[0] == "silent":
            return "silent"
        if self.g2[0] == "error":
            return ("error", self.g2[1], self.g2[2])
        if typ == "get":
            g = self.groups.get(to)
            if g is None:
                return ("error", "404", "item-not-found")
            if self.own(g["members"], me) is None:
                return ("error", "403", "forbidden")
            return [self.group_node(to, g)]
        if tag == "create":
            self.created += 1
            group = "120363%012d@g.us" % (990000000000 + self.created)
            g = self.new_group([me], dict(first.get("attrs", [])).get("subject", ""))
            g["super"].add(me)
            people = [{"tag": "participant", "attrs": [["jid", me], ["type", "superadmin"]]}]
            for p in first.get("children", []) or []:
                jid = dict(p.get("attrs", [])).get("jid", "")
                code = self.refusal(g, jid)
                if code:
                    people.append({"tag": "participant", "attrs": [["jid", jid], ["error", code]]})
                else:
                    g["members"].append(jid)
                    people.append({"tag": "participant", "attrs": [["jid", jid]]})
            self.groups[group] = g
            gattrs = [["id", group.split("@")[0]], ["creator", me], ["subject", g["subject"]]]
            return [{"tag": "group", "attrs": gattrs, "children": people}]
        if tag == "leave":
            out = []
            for c in first.get("children", []) or []:
                group = dict(c.get("attrs", [])).get("id", "")
                g = self.groups.get(group)
                if g is None:
                    return ("error", "404", "item-not-found")
                mine = self.own(g["members"], me)
                if mine is not None:
                    g["members"].remove(mine)
                    g["admins"].discard(mine)
                    g["super"].discard(mine)
                    self.notify(group, mine, "leave", [mine])
                out.append({"tag": "group", "attrs": [["id", group]]})
            return [{"tag": "leave", "attrs": [], "children": out}]
        g = self.groups.get(to)
        if g is None:
            return ("error", "404", "item-not-found")
        if self.own(g["members"], me) is None:
            return ("error", "403", "forbidden")
        if tag == "subject":
            g["subject"] = bytes.fromhex(first.get("bytes", "")).decode(errors="replace")
            self.notify(to, me, "subject", None, g["subject"])
            return []
        if tag not in ("add", "remove", "promote", "demote"):
            return ("error", "400", "bad-request")
        if self.own(g["admins"] | g["super"], me) is None:
            return ("error", "403", "not-authorized")
        out, done = [], []
        for p in first.get("children", []) or []:
            jid = dict(p.get("attrs", [])).get("jid", "")
            if tag == "add":
                code = self.refusal(g, jid)
                if not code:
                    g["members"].append(jid)
            elif jid not in g["members"]:
                code = "404"
            else:
                code = None
                if tag == "remove":
                    g["members"].remove(jid)
                    g["admins"].discard(jid)
                    g["super"].discard(jid)
                elif tag == "promote":
                    g["admins"].add(jid)
                else:
                    g["admins"].discard(jid)
                    g["super"].discard(jid)
            pattrs = [["jid", jid]] + ([["error", code]] if code else [])
            out.append({"tag": "participant", "attrs": pattrs})
            if not code:
                done.append(jid)
        if done:
            self.notify(to, me, tag, done)
        return [{"tag": tag, "attrs": [], "children": out}]

    def own(self, jids, me):
        """The account's entry among these JIDs (its phone JID or its LID),
        or None."""
        for j in (me, self.lids.get(me)):
            if j is not None and j in jids:
                return j
        return None

    def refusal(self, g, jid):
        """The code a new member is refused with, or None."""
        if bare(jid) not in self.users and jid not in self.users:
            return "404"
        if jid in g["members"]:
            return "409"
        if jid in self.private:
            return "403"
        return None

    def notify(self, group, actor, what, people, subject=None):
        """The notification every member's devices get about a change."""
        self.note_id += 1
        if subject is not None:
            child = {"tag": "subject", "attrs": [["subject", subject]]}
        else:
            child = {"tag": what, "attrs": [], "children": [
                {"tag": "participant", "attrs": [["jid", p]]} for p in people]}
        self.notes.append({"tag": "notification", "attrs": [
            ["from", group], ["type", "w:gp2"], ["id", "gn-%d" % self.note_id], ["participant", actor],
            ["t", str(int(time.time()))]], "children": [child]})

    def take_notes(self):
        notes, self.notes = self.notes, []
        return notes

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
            g = self.new_group([m for m in args[2].split(",") if m], "Grupa testowa")
            g["lid"] = len(args) > 3 and args[3] == "lid"
            self.groups[args[1]] = g
            return "ok"
        if word == "admin" and len(args) == 3 and args[1] in self.groups:
            self.groups[args[1]]["admins"].add(args[2])
            return "ok"
        if word == "describe" and len(args) >= 2 and args[1] in self.groups:
            self.groups[args[1]]["description"] = " ".join(args[2:])
            return "ok"
        if word == "private" and len(args) == 2:
            self.private.add(args[1])
            return "ok"
        if word == "g2" and len(args) >= 2 and args[1] in ("normal", "silent", "error"):
            if args[1] == "error" and len(args) < 3:
                return "err usage"
            self.g2 = (args[1], args[2] if len(args) > 2 else "", " ".join(args[3:]))
            return "ok"
        if word == "show" and len(args) == 2:
            g = self.groups.get(args[1])
            if g is None:
                return "none"
            admins = sorted(g["admins"] | g["super"])
            return "members=%s admins=%s subject=%s" % (",".join(g["members"]), ",".join(admins), g["subject"])
        if word == "groups":
            return "groups " + ",".join(sorted(self.groups))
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
