"""A sender-key store for python3-axolotl parties, kept in memory.

The library's in-memory store holds no sender keys; this one keeps them,
serialised, by the sender key's name.
"""
from axolotl.groups.state.senderkeyrecord import SenderKeyRecord
from axolotl.groups.state.senderkeystore import SenderKeyStore


class SenderKeys(SenderKeyStore):
    def __init__(self):
        self.records = {}

    def storeSenderKey(self, name, record):
        self.records[name.serialize()] = record.serialize()

    def loadSenderKey(self, name):
        data = self.records.get(name.serialize())
        return SenderKeyRecord(serialized=data) if data else SenderKeyRecord()
