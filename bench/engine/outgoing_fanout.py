#!/usr/bin/python3
"""The reference figure of the outgoing fan-out benchmark: python3-axolotl
doing the same fan-out as the engine's first and later send to a group of
DEVICES devices: a session built from each device's prekey bundle, the
sender-key distribution message encrypted for each, and the group message
encrypted once with the sender key; a later send encrypts the group message
alone.

usage: outgoing_fanout.py DEVICES
Prints one JSON line: {"first_ms": ..., "later_ms": ...}.
"""
import json
import logging
import sys
import time

from axolotl.axolotladdress import AxolotlAddress
from axolotl.groups.groupcipher import GroupCipher
from axolotl.groups.groupsessionbuilder import GroupSessionBuilder
from axolotl.groups.senderkeyname import SenderKeyName
from axolotl.sessionbuilder import SessionBuilder
from axolotl.sessioncipher import SessionCipher
from axolotl.state.prekeybundle import PreKeyBundle
from axolotl.tests.inmemoryaxolotlstore import InMemoryAxolotlStore
from axolotl.util.keyhelper import KeyHelper

sys.path.insert(0, __file__.rsplit("/", 3)[0] + "/tests/peers")
from recipients import SenderKeys  # noqa: E402

logging.disable(logging.WARNING)
count = int(sys.argv[1])
bundles = []
for i in range(count):
    s = InMemoryAxolotlStore()
    ident = s.getIdentityKeyPair()
    spk = KeyHelper.generateSignedPreKey(ident, 5)
    pk = KeyHelper.generatePreKeys(1, 1)[0]
    bundles.append(PreKeyBundle(s.getLocalRegistrationId(), 1, pk.getId(), pk.getKeyPair().getPublicKey(), 5,
                                spk.getKeyPair().getPublicKey(), spk.getSignature(), ident.getPublicKey()))
sender = InMemoryAxolotlStore()
keys = SenderKeys()
name = SenderKeyName("120363000000000009@g.us", AxolotlAddress("me", 0))
message = b"\x0a\x05hello" + bytes([3]) * 3

start = time.perf_counter()
dist = GroupSessionBuilder(keys).create(name).serialize()
for i, b in enumerate(bundles):
    addr = "4870%07d" % i
    SessionBuilder(sender, sender, sender, sender, addr, 1).processPreKeyBundle(b)
    SessionCipher(sender, sender, sender, sender, addr, 1).encrypt(dist)
GroupCipher(keys, name).encrypt(message)
first = time.perf_counter() - start
start = time.perf_counter()
GroupCipher(keys, name).encrypt(message)
later = time.perf_counter() - start
print(json.dumps({"first_ms": first * 1000, "later_ms": later * 1000}))
