#!/usr/bin/python3
"""Makes the burst of incoming messages for the incoming-message benchmark,
encrypted with python3-axolotl, and measures that library's own decryption of
a burst of the same shape as the reference figure.

usage: incoming_burst.py OUTFILE
Reads one JSON line on standard input: the device's keys ("reg", "ident",
"spk_id", "spk", "sig", "pk_id", "pk" as in the tests' axolotl peer), "count",
"contact", "group". Prints "FIRST <stanza>": the contact's first message,
which sets up the session; then reads "REPLY <hex>", the device's answer (a
Signal "msg"), after which the contact's session is confirmed and its later
messages are plain "msg"s, as between people who write to each other. Writes
to OUTFILE one stanza a line, as the JSON nodes the service stand-in sends:
the contact's further one-to-one messages and, after its sender key, its
group messages, half and half. Prints one JSON line last:
{"reference_per_s": messages python3-axolotl decrypts per second}.
"""
import json
import logging
import os
import sys
import time

from axolotl.axolotladdress import AxolotlAddress
from axolotl.ecc.curve import Curve
from axolotl.groups.groupcipher import GroupCipher
from axolotl.groups.groupsessionbuilder import GroupSessionBuilder
from axolotl.groups.senderkeyname import SenderKeyName
from axolotl.identitykey import IdentityKey
from axolotl.protocol.prekeywhispermessage import PreKeyWhisperMessage
from axolotl.protocol.senderkeydistributionmessage import SenderKeyDistributionMessage
from axolotl.protocol.whispermessage import WhisperMessage
from axolotl.sessionbuilder import SessionBuilder
from axolotl.sessioncipher import SessionCipher
from axolotl.state.prekeybundle import PreKeyBundle
from axolotl.tests.inmemoryaxolotlstore import InMemoryAxolotlStore
from axolotl.util.keyhelper import KeyHelper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "peers"))
from sender_keys import SenderKeys  # noqa: E402


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | 0x80 if n else b)
        if not n:
            return bytes(out)


def field(number, data):
    return varint(number << 3 | 2) + varint(len(data)) + data


def padded(plain):
    return plain + bytes([3, 3, 3])


def point(hexkey):
    return Curve.decodePoint(b"\x05" + bytes.fromhex(hexkey), 0)


def text(i):
    return field(1, ("wiadomosc numer %d z serii testowej" % i).encode())


def main():
    logging.disable(logging.WARNING)   # the library reports every bundled session it skips
    out = sys.argv[1]
    req = json.loads(sys.stdin.readline())
    count, contact, group = req["count"], req["contact"], req["group"]
    half = count // 2

    # The contact's side, towards the device.
    sender = InMemoryAxolotlStore()
    bundle = PreKeyBundle(req["reg"], 1, req["pk_id"], point(req["pk"]), req["spk_id"], point(req["spk"]),
                          bytes.fromhex(req["sig"]), IdentityKey(point(req["ident"])))
    SessionBuilder(sender, sender, sender, sender, "device", 1).processPreKeyBundle(bundle)
    cipher = SessionCipher(sender, sender, sender, sender, "device", 1)
    keys = SenderKeys()
    name = SenderKeyName(group, AxolotlAddress(contact, 0))
    dist = GroupSessionBuilder(keys).create(name).serialize()
    group_cipher = GroupCipher(keys, name)

    t = int(time.time())

    def stanza(attrs, encs):
        return json.dumps({"tag": "message", "attrs": attrs,
                           "children": [{"tag": "enc", "attrs": [["v", "2"], ["type", k]], "bytes": d.hex()}
                                        for k, d in encs]})

    first_msg = cipher.encrypt(padded(text(0)))
    print("FIRST " + stanza([["from", contact], ["id", "B0"], ["t", str(t)], ["type", "text"]],
                            [("pkmsg", first_msg.serialize())]), flush=True)
    reply = sys.stdin.readline().split()
    cipher.decryptMsg(WhisperMessage(serialized=bytes.fromhex(reply[1])))

    with open(out, "w") as f:
        for i in range(1, half):
            msg = cipher.encrypt(padded(text(i)))
            kind = "pkmsg" if msg.getType() == 3 else "msg"
            f.write(stanza([["from", contact], ["id", "B%d" % i], ["t", str(t)], ["type", "text"]],
                           [(kind, msg.serialize())]) + "\n")
        first = True
        for i in range(half, count):
            encs = []
            if first:
                skdm = cipher.encrypt(padded(field(2, field(1, group.encode()) + field(2, dist))))
                encs.append(("pkmsg" if skdm.getType() == 3 else "msg", skdm.serialize()))
                first = False
            encs.append(("skmsg", group_cipher.encrypt(padded(text(i)))))
            f.write(stanza([["from", group], ["participant", contact], ["id", "B%d" % i], ["t", str(t)],
                            ["type", "text"]], encs) + "\n")

    # The reference: the same shape of burst decrypted by python3-axolotl.
    receiver = InMemoryAxolotlStore()
    signed = KeyHelper.generateSignedPreKey(receiver.getIdentityKeyPair(), 1)
    receiver.storeSignedPreKey(1, signed)
    pre = KeyHelper.generatePreKeys(1, 1)[0]
    receiver.storePreKey(pre.getId(), pre)
    ref_sender = InMemoryAxolotlStore()
    SessionBuilder(ref_sender, ref_sender, ref_sender, ref_sender, "r", 1).processPreKeyBundle(PreKeyBundle(
        receiver.getLocalRegistrationId(), 1, pre.getId(), pre.getKeyPair().getPublicKey(), 1,
        signed.getKeyPair().getPublicKey(), signed.getSignature(), receiver.getIdentityKeyPair().getPublicKey()))
    ref_cipher = SessionCipher(ref_sender, ref_sender, ref_sender, ref_sender, "r", 1)
    recv_cipher = SessionCipher(receiver, receiver, receiver, receiver, "s", 1)
    ref_keys, recv_keys = SenderKeys(), SenderKeys()
    ref_name = SenderKeyName("g", AxolotlAddress("s", 0))
    ref_dist = GroupSessionBuilder(ref_keys).create(ref_name)
    GroupSessionBuilder(recv_keys).process(ref_name, SenderKeyDistributionMessage(serialized=ref_dist.serialize()))
    ref_group = GroupCipher(ref_keys, ref_name)
    recv_group = GroupCipher(recv_keys, ref_name)
    # The same exchange as above: a first message, an answer, then plain ones.
    first_ref = ref_cipher.encrypt(padded(text(0))).serialize()
    start = time.perf_counter()
    recv_cipher.decryptPkmsg(PreKeyWhisperMessage(serialized=first_ref))
    took = time.perf_counter() - start
    ref_cipher.decryptMsg(WhisperMessage(serialized=recv_cipher.encrypt(b"ok").serialize()))
    ones = [ref_cipher.encrypt(padded(text(i))).serialize() for i in range(1, half)]
    groups = [ref_group.encrypt(padded(text(i))) for i in range(half, count)]

    start = time.perf_counter()
    for data in ones:
        recv_cipher.decryptMsg(WhisperMessage(serialized=data))
    for data in groups:
        recv_group.decrypt(data)
    took += time.perf_counter() - start
    print(json.dumps({"reference_per_s": count / took if took > 0 else 0}), flush=True)


if __name__ == "__main__":
    main()
