#!/usr/bin/python3
"""Makes the seed inputs of the fuzz targets from the test fixtures and from
small files made by outside tools (PIL, zlib, netpbm, python3-cryptography),
each in the input form its target reads. Run from the project folder:

    /usr/bin/python3 fuzz/make_corpus.py

The seeds only the program itself can make (Signal messages with their fixed
state, encoded stanzas, voice notes) come from make_seeds.cpp instead.
"""
import io
import os
import struct
import subprocess
import tempfile
import zlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MEDIA = os.path.join(ROOT, "tests", "media", "data")


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def text_seeds():
    put("proto_split", "plain", "MSG\t4811@s.whatsapp.net\t3EB0\t1700000000\thello")
    put("proto_split", "escapes", "a\\tb\tc\\\\d\te\\nf\\r\t\t-12\r")
    put("proto_split", "many", "\t".join(str(i) for i in range(40)))
    put("base64_hex", "b64", "SGVsbG8sIFphbHRyYW5pIQ==")
    put("base64_hex", "b64url", "-_8A-w")
    put("base64_hex", "hex", "00ff10AbCdEf7")
    put("jid", "user", "48123456789@s.whatsapp.net")
    put("jid", "device", "48123456789.1:12@s.whatsapp.net")
    put("jid", "lid", "123456789012345.2:3@lid")
    put("jid", "group", "120363012345678901@g.us")
    put("jid", "server", "s.whatsapp.net")
    for i, cs in enumerate(["latin1", "latin2", "amigapl", "ascii", "utf8"]):
        put("charset", cs, bytes([i]) + "Zażółć gęślą jaźń 😀 ❤️ :) <3 „cytat” – 🇵🇱".encode())
    put("charset", "latin2_bytes", bytes([1]) + bytes(range(0xA0, 0x100)))


def pb_varint(v):
    out = b""
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def protobuf_seeds():
    def field(n, wire, payload):
        key = pb_varint(n << 3 | wire)
        if wire == 2:
            return key + pb_varint(len(payload)) + payload
        return key + payload

    inner = field(1, 0, pb_varint(300)) + field(2, 2, b"tekst") + field(3, 5, struct.pack("<I", 7))
    put("protobuf", "nested", field(1, 2, inner) + field(2, 0, pb_varint(2**63)) + field(3, 1, struct.pack("<Q", 1)))
    put("protobuf", "deep", field(1, 2, field(2, 2, field(3, 2, b"x"))))


def inflate_seeds():
    text = b"Zeltrani " * 40 + bytes(range(256))
    for level in (0, 1, 9):
        put("inflate", "zlib_%d" % level, b"\x00" + zlib.compress(text, level))
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        put("inflate", "raw_%d" % level, b"\x01" + c.compress(text) + c.flush())
    c = zlib.compressobj(6, zlib.DEFLATED, -15, strategy=zlib.Z_FIXED)
    put("inflate", "raw_fixed", b"\x01" + c.compress(text) + c.flush())


def http_seeds():
    put("http_reply", "length", b"\x05HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\nhello")
    put("http_reply", "chunked", b"\x03HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        b"5\r\nhello\r\na;ext=1\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n")
    put("http_reply", "redirect", b"\x20HTTP/1.1 302 Found\r\nLocation: https://example.invalid/x\r\n\r\n")


def ws_frame(opcode, payload, mask=None, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    m = 0x80 if mask else 0
    if n < 126:
        head += bytes([m | n])
    elif n < 65536:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


def service_frame_seeds():
    # The key and counters the target opens frames with.
    gcm = AESGCM(bytes(range(1, 33)))

    def sealed(counter, plain):
        body = gcm.encrypt(bytes(8) + struct.pack(">I", counter), plain, None)
        return struct.pack(">I", len(body))[1:] + body

    one = sealed(0, b"\x00\xf8\x02\x13\x0a")
    two = sealed(1, b"\x00" + b"stanza" * 30)
    put("service_frames", "binary", b"\x80" + ws_frame(2, one + two))
    put("service_frames", "split", b"\x40" + ws_frame(2, one[:7], fin=False) + ws_frame(9, b"ping")
        + ws_frame(0, one[7:]) + ws_frame(2, two, mask=b"\x01\x02\x03\x04"))
    put("service_frames", "close", b"\xff" + ws_frame(2, one) + ws_frame(8, b"\x03\xe8"))
    put("service_frames", "long", b"\x10" + ws_frame(2, sealed(0, bytes(70000))))


def picture_seeds():
    img = Image.new("RGB", (19, 13))
    for y in range(13):
        for x in range(19):
            img.putpixel((x, y), (x * 13 % 256, y * 19 % 256, (x * y) % 256))

    def save(fmt, **kw):
        b = io.BytesIO()
        kw.pop("mode_image", img).save(b, fmt, **kw)
        return b.getvalue()

    put("jpeg", "baseline", save("JPEG", quality=80))
    put("jpeg", "progressive", save("JPEG", quality=60, progressive=True))
    put("jpeg", "grey", save("JPEG", mode_image=img.convert("L"), quality=70))
    put("jpeg", "subsampled_422", save("JPEG", quality=75, subsampling=1))
    put("jpeg", "restart", save("JPEG", quality=75, optimize=True))
    put("png", "rgb", save("PNG"))
    put("png", "rgba_interlaced", save("PNG", mode_image=img.convert("RGBA"), interlace=1))
    put("png", "palette", save("PNG", mode_image=img.convert("P", palette=Image.ADAPTIVE, colors=16)))
    put("png", "grey", save("PNG", mode_image=img.convert("L")))
    put("png", "grey1", save("PNG", mode_image=img.convert("1")))
    put("png", "grey16", save("PNG", mode_image=img.convert("L").convert("I")))
    put("gif", "palette", save("GIF"))
    put("gif", "two_frames", save("GIF", save_all=True, append_images=[img.rotate(90)], loop=0))
    put("gif", "interlaced", save("GIF", interlace=True))
    with tempfile.TemporaryDirectory() as t:
        ppm = os.path.join(t, "p.ppm")
        img.save(ppm)
        for name, args in (("plain", []), ("compressed", ["-compress"]), ("ham", ["-hamforce"]),
                           ("deep", ["-24force"])):
            out = subprocess.run(["ppmtoilbm"] + args + [ppm], capture_output=True, check=True).stdout
            put("ilbm", name, out)


def split_nals(s):
    out, i, n = [], 0, len(s)

    def start_at(k):
        return s[k:k + 3] == b"\x00\x00\x01"

    while i < n and not start_at(i):
        i += 1
    while i < n:
        i += 3
        j = i
        while j < n and not start_at(j):
            j += 1
        end = j
        while end > i and s[end - 1] == 0:
            end -= 1
        out.append(s[i:end])
        i = j
    return out


def h264_input(annexb, flags=0):
    """The target's input form: flags, avcC record, 4-byte length-prefixed
    samples (one access unit each, cut at the access unit delimiters)."""
    sps = pps = None
    samples = []
    for u in split_nals(annexb):
        t = u[0] & 31 if u else 0
        if t == 7 and sps is None:
            sps = u
        if t == 8 and pps is None:
            pps = u
        if t == 9 or not samples:
            samples.append(b"")
        if t != 9:
            samples[-1] += struct.pack(">I", len(u)) + u
    avcc = bytes([1, sps[1], sps[2], sps[3], 0xFF, 0xE1]) + struct.pack(">H", len(sps)) + sps
    avcc += b"\x01" + struct.pack(">H", len(pps)) + pps
    out = bytes([flags]) + struct.pack(">H", len(avcc)) + avcc
    for s in samples:
        out += struct.pack(">I", len(s)) + s
    return out


def video_seeds():
    folder = os.path.join(MEDIA, "h264")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".h264") and not name.startswith("big"):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            put("h264", name[:-5], h264_input(data, 1 if name == "bpyramid.h264" else 0))
    for folder, names in ((os.path.join(MEDIA, "mp4"), None), (os.path.join(MEDIA, "h264"), ["bpyramid.mp4"])):
        for name in sorted(names or os.listdir(folder)):
            if name.endswith(".mp4"):
                with open(os.path.join(folder, name), "rb") as f:
                    put("mp4", name[:-4], f.read())
    # QuickTime: a .mov made by ffmpeg, with sound.
    with tempfile.TemporaryDirectory() as t:
        mov = os.path.join(t, "q.mov")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=0.4",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=0.4", "-c:v", "libx264",
                        "-c:a", "aac", "-shortest", mov], check=True)
        with open(mov, "rb") as f:
            put("mp4", "quicktime", f.read())


def adts_frames(data):
    """(AudioSpecificConfig, raw frames) of an ADTS stream."""
    frames, pos, config = [], 0, None
    while pos + 7 <= len(data):
        if data[pos] != 0xFF or data[pos + 1] & 0xF0 != 0xF0:
            break
        protection_absent = data[pos + 1] & 1
        profile = (data[pos + 2] >> 6) + 1
        rate_index = (data[pos + 2] >> 2) & 15
        channels = ((data[pos + 2] & 1) << 2) | (data[pos + 3] >> 6)
        length = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        head = 7 if protection_absent else 9
        if config is None:
            v = profile << 11 | rate_index << 7 | channels << 3
            config = struct.pack(">H", v)
        frames.append(data[pos + head:pos + length])
        pos += length
    return config, frames


def audio_seeds():
    folder = os.path.join(MEDIA, "aac")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".aac"):
            with open(os.path.join(folder, name), "rb") as f:
                config, frames = adts_frames(f.read())
            out = bytes([len(config)]) + config
            for fr in frames[:12]:
                out += struct.pack(">H", len(fr)) + fr
            put("aac", name[:-4], out)
    # An Ogg Opus file by opusenc, for both the page reader and voice notes.
    with tempfile.TemporaryDirectory() as t:
        wav, opus = os.path.join(t, "s.wav"), os.path.join(t, "s.opus")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=0.3",
                        "-ar", "48000", wav], check=True)
        subprocess.run(["opusenc", "--quiet", "--bitrate", "16", wav, opus], check=True)
        with open(opus, "rb") as f:
            data = f.read()
        put("ogg", "opusenc", data)
        put("voice", "opusenc", b"\x02" + data)


def store_seeds():
    chats = ("48111222333@s.whatsapp.net\tAnna\t0\t1700000100\t2\t0\t1\t0\t86400\n"
             "120363012345678901@g.us\tGrupa\t1\t1700000000\t0\t1\t0\t1\n")
    names = "48111222333@s.whatsapp.net\tAnna Nowak\t3\n123@lid\tX~\t1\n"
    lids = "123456789012345@lid\t48111222333@s.whatsapp.net\n"
    messages = ("3EB0A1\t1700000000\t0\t48111222333@s.whatsapp.net\tAnna\ttext\t2\tCześć\\tjak się masz?\n"
                "3EB0A2\t1700000050\t1\t\t\timage\t3\tpodpis\t3EB0A1\t48111222333@s.whatsapp.net\tCześć\t\t2048\t640\t480\n"
                "3EB0A1\t1700000000\t0\t48111222333@s.whatsapp.net\tAnna\ttext\t3\tCześć (edytowane)\t\t\t\t\t\t\t\t"
                "48111@s.whatsapp.net\x01\xf0\x9f\x91\x8d\x02\t1\n"
                "3EB0A3\t1700000100\t0\t48111222333@s.whatsapp.net\tAnna\tlocation\t1\t\t\t\t\t52.2,21.0\n"
                "3EB0A4\t17000")
    put("store_files", "chats", "\n---\n".join([chats, names, lids, messages]))
    put("store_files", "messages_only", "\n---\n\n---\n\n---\n" + messages)


def command_seeds():
    put("dispatch_commands", "reading", "CHATS\nHIST\t48111222333@s.whatsapp.net\t20\t0\n"
        "READ\t48111222333@s.whatsapp.net\nSEARCH\thello\t10\nCONTACTS\n")
    put("dispatch_commands", "changing", "NEW\t48999888777@s.whatsapp.net\nFLAG\t120363012345678901@g.us\tpin\t1\n"
        "FLAG\t48111222333@s.whatsapp.net\tmute\t1\nCLEAR\t48111222333@s.whatsapp.net\nCHATS\nQUIT\n")
    put("dispatch_commands", "export", "EXPORT\t120363012345678901@g.us\tT:out.txt\t3600\n"
        "EXPORT\t48111222333@s.whatsapp.net\tRAM:x\t-7200\n")
    put("dispatch_commands", "auth", "AUTH\t-\tlatin2\nPING\tx\\ty\nAUTH\t0000\tutf8\nHIST\t\t-5\n")


def pb(n, value):
    """One protobuf field: an int as a varint, bytes or text as a length field,
    a float as a 64-bit field."""
    if isinstance(value, bool) or isinstance(value, int):
        return pb_varint(n << 3) + pb_varint(int(value))
    if isinstance(value, float):
        return pb_varint(n << 3 | 1) + struct.pack("<d", value)
    if isinstance(value, str):
        value = value.encode()
    return pb_varint(n << 3 | 2) + pb_varint(len(value)) + value


def wn_string(text):
    data = text.encode() if isinstance(text, str) else text
    if len(data) < 256:
        return bytes([252, len(data)]) + data
    return bytes([253, len(data) >> 16 & 0x0F, len(data) >> 8 & 0xFF, len(data) & 0xFF]) + data


def wn_node(tag, attrs=(), content=None):
    """A stanza in the binary node format with every text written as a
    string (no dictionary tokens, no address forms)."""
    items = 1 + 2 * len(attrs) + (0 if content is None else 1)
    out = bytes([248, items]) + wn_string(tag)
    for k, v in attrs:
        out += wn_string(k) + wn_string(v)
    if isinstance(content, list):
        out += bytes([248, len(content)]) + b"".join(content)
    elif content is not None:
        out += wn_string(content)
    return out


def stanza_seeds():
    user, group, server = "48111222333@s.whatsapp.net", "120363012345678901@g.us", "s.whatsapp.net"
    frames = {
        "ping": wn_node("iq", [("id", "p1"), ("type", "get"), ("xmlns", "urn:xmpp:ping"), ("from", server)]),
        "iq_result": wn_node("iq", [("id", "1"), ("type", "result"), ("from", server)],
                             [wn_node("count", [("value", "3")])]),
        "success": wn_node("success", [("t", "1700000000"), ("lid", "123456789012345@lid"),
                                       ("creation", "1600000000")]),
        "failure": wn_node("failure", [("reason", "401"), ("location", "frc")]),
        "stream_error": wn_node("stream:error", [("code", "515")]),
        "receipt": wn_node("receipt", [("id", "3EB0A1"), ("from", user), ("type", "read"),
                                       ("t", "1700000100")], [wn_node("list", [], [wn_node("item", [("id", "3EB0A2")])])]),
        "prekeys_low": wn_node("notification", [("type", "encrypt"), ("from", server), ("id", "n1")],
                               [wn_node("count", [("value", "4")])]),
        "group_change": wn_node("notification", [("type", "w:gp2"), ("from", group), ("id", "n2"),
                                                 ("participant", user), ("t", "1700000200")],
                                [wn_node("add", [], [wn_node("participant", [("jid", "48999888777@s.whatsapp.net")])]),
                                 wn_node("subject", [("subject", "Nowa nazwa")])]),
        "presence": wn_node("presence", [("from", user), ("type", "unavailable"), ("last", "1700000300")]),
        "typing": wn_node("chatstate", [("from", user)], [wn_node("composing")]),
        "call": wn_node("call", [("from", user), ("id", "c1"), ("t", "1700000400")],
                        [wn_node("offer", [("call-id", "ABCDEF"), ("call-creator", user)])]),
        "ack": wn_node("ack", [("id", "3EB0A1"), ("class", "message"), ("from", user), ("t", "1700000500")]),
        "message": wn_node("message", [("from", user), ("id", "3EB0B1"), ("t", "1700000600"),
                                       ("type", "text"), ("notify", "Anna")],
                           [wn_node("enc", [("v", "2"), ("type", "msg")], bytes(range(40)))]),
        "group_message": wn_node("message", [("from", group), ("participant", user), ("id", "3EB0B2"),
                                             ("t", "1700000700"), ("type", "media")],
                                 [wn_node("enc", [("v", "2"), ("type", "skmsg")], b"\x33" * 30)]),
        "end": wn_node("xmlstreamend"),
    }
    for name, node in frames.items():
        put("stanza_frames", name, b"\x00" + node)
    put("stanza_frames", "several", b"ZTFR".join(b"\x00" + frames[n] for n in ("success", "receipt", "ack", "end")))


def content_seeds():
    quoted = pb(1, "3EB0A1") + pb(2, "48111222333@s.whatsapp.net") + pb(3, pb(1, "Cytat"))
    seeds = {
        "text": pb(1, "Zażółć gęślą jaźń 😀"),
        "reply": pb(6, pb(1, "Odpowiedź https://example.org") + pb(17, quoted)),
        "image": pb(3, pb(1, "https://mmg.example.org/x") + pb(2, "image/jpeg") + pb(3, "podpis") +
                    pb(4, b"\x01" * 32) + pb(5, 2048) + pb(6, 480) + pb(7, 640) + pb(8, b"\x02" * 32) +
                    pb(16, b"\xff\xd8\xff\xd9") + pb(17, quoted)),
        "location": pb(5, pb(1, 52.2297) + pb(2, 21.0122) + pb(3, "Warszawa")),
        "document": pb(7, pb(1, "https://mmg.example.org/d") + pb(2, "application/pdf") + pb(3, "plik.pdf") +
                       pb(5, 12345) + pb(8, b"\x03" * 32)),
        "voice": pb(8, pb(1, "https://mmg.example.org/a") + pb(2, "audio/ogg; codecs=opus") + pb(5, 999) +
                    pb(6, 7) + pb(7, True)),
        "timer": pb(12, pb(2, 3) + pb(4, 86400)),
        "reaction": pb(46, pb(1, pb(1, "48111222333@s.whatsapp.net") + pb(3, "3EB0A1")) + pb(2, "👍")),
    }
    for i, (name, body) in enumerate(seeds.items()):
        put("message_content", name, bytes([i % 3]) + body)


def line_seeds():
    chat = "CHAT\t48111222333@s.whatsapp.net\tAnna\t0\t1700000000\t2\t0\t1\t0\t0\t0\t\ttext\tCześć"
    msg = ("MSG\t48111222333@s.whatsapp.net\t3EB0A1\t1700000000\t0\t48111222333@s.whatsapp.net\tAnna\ttext\t2\t"
           "Cześć\t\t\t\t\t0\t0\t0\t\t0\t0\t")
    put("engine_lines", "session", "\n".join([
        "OK\tauth\tstandalone", "TIME\t1700000000", "STATE\tonline\t48100200300@s.whatsapp.net\tJa",
        chat, "CHATSEND", msg, "HISTEND\t48111222333@s.whatsapp.net\t0", "ACK\t48111222333@s.whatsapp.net\t3EB0A1\t3",
        "TYPING\t48111222333@s.whatsapp.net\t1", "PRES\t48111222333@s.whatsapp.net\t1\t1700000000",
        "BUSY\t3", "BUSY\t5", "BUSY\t0", "DELMSG\t48111222333@s.whatsapp.net\t3EB0A1",
        "DELCHAT\t48111222333@s.whatsapp.net", "ERR\tcos poszlo nie tak"]))
    put("engine_lines", "busy_extremes", "BUSY\t-2000000000\nBUSY\t2000000000\nBUSY\t99999999999\nBUSY\t1\n")
    put("engine_lines", "pairing", "STATE\tqr\nQR\t21\t" + ".".join(["101"*7] * 21) + "\nSTATE\tloggedout\n")
    put("engine_lines", "media", "\n".join([
        chat, msg.replace("\ttext\t", "\timage\t"),
        "IMG\t48111222333@s.whatsapp.net\t3EB0A1\t2\t4\t\x01" + "\x00\x01\x02\x03" * 8,
        "FILE\t48111222333@s.whatsapp.net\t3EB0A1\tT:plik.pdf\t12345",
        "SRES\t48111222333@s.whatsapp.net\t3EB0A1\t1700000000\tCześć", "SRESEND",
        "CONTACT\t48111222333@s.whatsapp.net\tAnna", "CONTACTSEND",
        "INFO\t120363012345678901@g.us\tGrupa\topis", "MEMBER\t48111222333@s.whatsapp.net\tAnna\t1", "INFOEND"]))


def update_seeds():
    put("update_version", "full", "V1.34\r\nhttps://zeltrani.example.org/zeltrani-1.34.zip\r\nNowości:\r\n- szybciej\n")
    put("update_version", "bare", "1.33.2")
    put("update_version", "no_address", "2.0\nNotatki bez adresu\n\rdruga linia")
    put("update_version", "bad", "v1..x\nftp://example.org/p.zip\n")


def plugin_seeds():
    put("plugin_headers", "full", "\x00\n/* ZT-NAME: Wiadomości */\n/* ZT-NAME-EN: News */\n/* ZT-DESC: Nagłówki dnia */\n"
        "/* ZT-ICON: N */\n/* ZT-INTERVAL: 600 */\n/* ZT-OPEN: 1 */\nsay 'hi'\n")
    put("plugin_headers", "switched_off", "\x01fuzz,other\n/* ZT-NAME: X */\n")
    put("plugin_headers", "german", b"\x02\n/* ZT-NAME-DE: Nachrichten */\n/* ZT-DESC-DE: Tages\xfcberblick */\n")

def main():
    text_seeds()
    protobuf_seeds()
    inflate_seeds()
    http_seeds()
    service_frame_seeds()
    picture_seeds()
    video_seeds()
    audio_seeds()
    store_seeds()
    command_seeds()
    stanza_seeds()
    content_seeds()
    line_seeds()
    update_seeds()
    plugin_seeds()


if __name__ == "__main__":
    main()
