#!/usr/bin/python3
# Writes PNG files of every colour type, bit depth and interlace method, with
# all five row filters, into the folder given as the first argument, and
# beside each the pixels python3-pil reads from it, composited over white
# (raw RGB). The list of cases goes to standard output: name width height.
import struct
import sys
import zlib

from PIL import Image

out = sys.argv[1]


def chunk(kind, data):
    c = struct.pack(">I", len(data)) + kind + data
    return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prior, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prior[i]
        c = prior[i - bpp] if i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - pred) & 255)
    return bytes([kind]) + bytes(out)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    bits = 0
    n = 0
    out = bytearray()
    for s in samples:
        bits = (bits << depth) | s
        n += depth
        if n == 8:
            out.append(bits)
            bits = n = 0
    if n:
        out.append(bits << (8 - n))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def encode(w, h, colour, depth, pixels, interlace, plte=None, trns=None, seed=0, empty_first=False):
    """pixels[y][x] is a tuple of samples at the given depth."""
    ch = CHANNELS[colour]
    bpp = max(1, ch * depth // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = bytearray()
    k = seed
    for (x0, y0, dx, dy) in passes:
        cols = (w - x0 + dx - 1) // dx
        rows = (h - y0 + dy - 1) // dy
        if cols <= 0 or rows <= 0:
            continue
        stride = (cols * ch * depth + 7) // 8
        prior = bytes(stride)
        for j in range(rows):
            y = y0 + j * dy
            samples = []
            for i in range(cols):
                samples.extend(pixels[y][x0 + i * dx])
            row = pack_row(samples, depth)
            raw += filter_row(k % 5, row, prior, bpp)
            k += 1
            prior = row
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace))
    if plte is not None:
        png += chunk(b"PLTE", plte)
    if trns is not None:
        png += chunk(b"tRNS", trns)
    z = zlib.compress(bytes(raw), 9)
    # Two IDAT chunks, to show that they are joined.
    # An empty first chunk is valid too (encoders that flush early write one).
    half = 0 if empty_first else len(z) // 2
    png += chunk(b"IDAT", z[:half]) + chunk(b"IDAT", z[half:])
    png += chunk(b"IEND", b"")
    return png


def over_white(c, a):
    return c if a == 255 else ((255 - a) * 255 + 127 + c * a) // 255


def reference(path, colour, depth, grey_key=None):
    im = Image.open(path)
    im.load()
    w, h = im.size
    if colour == 0 and depth in (2, 4) and grey_key is not None:
        # PIL does not apply tRNS at these depths; a pixel whose sample
        # equals the key is transparent, so white.
        key = grey_key * 255 // ((1 << depth) - 1)
        data = []
        for v in im.convert("L").getdata():
            data.append((255, 255, 255, 255) if v == key else (v, v, v, 255))
        rgba = Image.new("RGBA", (w, h))
        rgba.putdata(data)
    elif colour == 2:
        # Colour type 2 ignores tRNS.
        rgba = im.convert("RGB").convert("RGBA")
    elif im.mode in ("I", "I;16", "I;16B"):
        # 16-bit grey: the high byte; a tRNS value makes its pixels white.
        t = im.info.get("transparency")
        data = []
        for v in im.getdata():
            data.append((255, 255, 255, 255) if t is not None and v == t else (v >> 8, v >> 8, v >> 8, 255))
        rgba = Image.new("RGBA", (w, h))
        rgba.putdata(data)
    else:
        rgba = im.convert("RGBA")
    out = bytearray()
    for r, g, b, a in rgba.getdata():
        # A grey tRNS match is fully transparent: white.
        out += bytes([over_white(r, a), over_white(g, a), over_white(b, a)])
    return bytes(out)


def sample(x, y, depth, n, k):
    top = (1 << depth) - 1
    return tuple(((x * 7 + y * 13 + c * 29 + k) * 2654435761 >> 7) % (top + 1) for c in range(n))


cases = []
combos = [(0, d) for d in (1, 2, 4, 8, 16)] + [(2, 8), (2, 16)] + [(3, d) for d in (1, 2, 4, 8)] + \
    [(4, 8), (4, 16), (6, 8), (6, 16)]
for colour, depth in combos:
    for interlace in (0, 1):
        for (w, h) in ((13, 9), (1, 1), (3, 2)):
            ch = CHANNELS[colour]
            pix = [[sample(x, y, depth, ch, colour * 5 + depth) for x in range(w)] for y in range(h)]
            plte = trns = None
            if colour == 3:
                n = 1 << depth
                plte = bytes((i * 37 + c * 91) & 255 for i in range(n) for c in range(3))
                trns = bytes((i * 53) & 255 for i in range(n // 2 + 1))
            if colour == 0:
                trns = struct.pack(">H", pix[0][0][0])
            name = "c%d_d%d_i%d_%dx%d" % (colour, depth, interlace, w, h)
            path = "%s/%s.png" % (out, name)
            with open(path, "wb") as f:
                f.write(encode(w, h, colour, depth, pix, interlace, plte, trns, seed=w))
            with open("%s/%s.rgb" % (out, name), "wb") as f:
                f.write(reference(path, colour, depth, pix[0][0][0] if colour == 0 else None))
            cases.append((name, w, h))

# An RGB file with a tRNS chunk decodes as if it had none; a half-transparent
# black pixel composites to 127.
pix = [[(10, 200, 30), (0, 0, 0)]]
with open(out + "/rgb_trns.png", "wb") as f:
    f.write(encode(2, 1, 2, 8, pix, 0, trns=struct.pack(">HHH", 10, 200, 30)))
with open(out + "/rgb_trns.rgb", "wb") as f:
    f.write(bytes([10, 200, 30, 0, 0, 0]))
cases.append(("rgb_trns", 2, 1))
with open(out + "/half_black.png", "wb") as f:
    f.write(encode(1, 1, 6, 8, [[(0, 0, 0, 128)]], 0))
with open(out + "/half_black.rgb", "wb") as f:
    f.write(bytes([127, 127, 127]))
cases.append(("half_black", 1, 1))
# Palette indices beyond the palette are black, then composited with tRNS.
with open(out + "/short_palette.png", "wb") as f:
    f.write(encode(3, 1, 3, 2, [[(0,), (2,), (3,)]], 0, plte=bytes([200, 100, 50, 1, 2, 3]),
                   trns=bytes([255, 255, 255, 0])))
with open(out + "/short_palette.rgb", "wb") as f:
    f.write(bytes([200, 100, 50, 0, 0, 0, 255, 255, 255]))
cases.append(("short_palette", 3, 1))
# The image data starts with an empty IDAT chunk.
pix = [[sample(x, y, 8, 3, 7) for x in range(3)] for y in range(2)]
with open(out + "/empty_idat.png", "wb") as f:
    f.write(encode(3, 2, 2, 8, pix, 0, empty_first=True))
with open(out + "/empty_idat.rgb", "wb") as f:
    f.write(reference(out + "/empty_idat.png", 2, 8))
cases.append(("empty_idat", 3, 2))

for name, w, h in cases:
    print(name, w, h)
