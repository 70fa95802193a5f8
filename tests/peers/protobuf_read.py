"""Reading protobuf messages as the stand-ins need it: varints and
length-delimited fields only."""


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


def fields(data):
    """[(number, wire, value)] of a protobuf; None when malformed."""
    out, i = [], 0
    try:
        while i < len(data):
            key, i = read_varint(data, i)
            wire = key & 7
            if wire == 0:
                v, i = read_varint(data, i)
            elif wire == 2:
                n, i = read_varint(data, i)
                if i + n > len(data):
                    return None
                v, i = data[i:i + n], i + n
            else:
                return None
            out.append((key >> 3, wire, v))
    except IndexError:
        return None
    return out
