# A Signal peer for the tests, made of python3-axolotl (a port of the
# original Signal library): reads one JSON request a line on standard input
# and answers each with one JSON line. Keys travel as hex, public keys as the
# raw 32 bytes (without the 0x05 type byte).
import json
import os
import sys
import traceback

from axolotl.ecc.curve import Curve
from axolotl.groups.groupcipher import GroupCipher
from axolotl.groups.groupsessionbuilder import GroupSessionBuilder
from axolotl.groups.senderkeyname import SenderKeyName
from axolotl.axolotladdress import AxolotlAddress
from axolotl.identitykey import IdentityKey
from axolotl.protocol.prekeywhispermessage import PreKeyWhisperMessage
from axolotl.protocol.senderkeydistributionmessage import SenderKeyDistributionMessage
from axolotl.protocol.whispermessage import WhisperMessage
from axolotl.protocol import whisperprotos_pb2 as whisperprotos
from axolotl.sessionbuilder import SessionBuilder
from axolotl.sessioncipher import SessionCipher
from axolotl.state.prekeybundle import PreKeyBundle
from axolotl.tests.inmemoryaxolotlstore import InMemoryAxolotlStore
from axolotl.util.keyhelper import KeyHelper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
from sender_keys import SenderKeys  # noqa: E402


store = InMemoryAxolotlStore()
sender_keys = SenderKeys()
SIGNED_PREKEY_ID = 7
identity = store.getIdentityKeyPair()
signed = KeyHelper.generateSignedPreKey(identity, SIGNED_PREKEY_ID)
store.storeSignedPreKey(SIGNED_PREKEY_ID, signed)
prekeys = KeyHelper.generatePreKeys(31, 3)
for pk in prekeys:
    store.storePreKey(pk.getId(), pk)


def pub(key):
    return key.serialize()[1:].hex()


def point(text):
    return Curve.decodePoint(b"\x05" + bytes.fromhex(text), 0)


def cipher(addr):
    return SessionCipher(store, store, store, store, addr, 1)


def sk_name(req):
    return SenderKeyName(req["group"], AxolotlAddress(req["sender"], 0))


def handle(req):
    op = req["op"]
    if op == "bundle":
        # Ours, for the other side to start a session with.
        return {"reg": store.getLocalRegistrationId(), "ident": pub(identity.getPublicKey().getPublicKey()),
                "spk_id": SIGNED_PREKEY_ID, "spk": pub(signed.getKeyPair().getPublicKey()),
                "sig": signed.getSignature().hex(), "pk_id": prekeys[0].getId(),
                "pk": pub(prekeys[0].getKeyPair().getPublicKey())}
    if op == "start":
        # A session from the other side's bundle.
        has_pk = req.get("pk_id") is not None
        bundle = PreKeyBundle(req["reg"], 1, req["pk_id"] if has_pk else None, point(req["pk"]) if has_pk else None,
                              req["spk_id"], point(req["spk"]), bytes.fromhex(req["sig"]),
                              IdentityKey(point(req["ident"])))
        SessionBuilder(store, store, store, store, req["addr"], 1).processPreKeyBundle(bundle)
        return {}
    if op == "encrypt":
        msg = cipher(req["addr"]).encrypt(bytes.fromhex(req["data"]))
        return {"type": "pkmsg" if msg.getType() == 3 else "msg", "data": msg.serialize().hex()}
    if op == "decrypt":
        data = bytes.fromhex(req["data"])
        c = cipher(req["addr"])
        if req["type"] == "pkmsg":
            msg = PreKeyWhisperMessage(serialized=data)
            # This port reads an absent one-time prekey id as 0; the protocol
            # means no one-time prekey.
            outer = whisperprotos.PreKeyWhisperMessage()
            outer.ParseFromString(data[1:])
            if not outer.HasField("preKeyId"):
                msg.preKeyId = None
            plain = c.decryptPkmsg(msg)
        else:
            plain = c.decryptMsg(WhisperMessage(serialized=data))
        return {"data": bytes(plain).hex()}
    if op == "has_prekey":
        return {"has": store.containsPreKey(req["id"])}
    if op == "sk_create":
        return {"data": GroupSessionBuilder(sender_keys).create(sk_name(req)).serialize().hex()}
    if op == "sk_process":
        msg = SenderKeyDistributionMessage(serialized=bytes.fromhex(req["data"]))
        GroupSessionBuilder(sender_keys).process(sk_name(req), msg)
        return {}
    if op == "sk_encrypt":
        return {"data": GroupCipher(sender_keys, sk_name(req)).encrypt(bytes.fromhex(req["data"])).hex()}
    if op == "sk_decrypt":
        return {"data": bytes(GroupCipher(sender_keys, sk_name(req)).decrypt(bytes.fromhex(req["data"]))).hex()}
    raise ValueError("unknown op " + op)


for line in sys.stdin:
    try:
        answer = handle(json.loads(line))
    except Exception as e:
        answer = {"error": "%s: %s" % (type(e).__name__, e)}
        traceback.print_exc(file=sys.stderr)
    print(json.dumps(answer), flush=True)
