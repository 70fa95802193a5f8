#!/usr/bin/python3
"""Re-makes the golden emoticon sheets in data/ from a second, separate
implementation of the emoticon pictures written in Python, so the C++ renderer
is compared with something it does not share code with.

Each sheet holds the 18 tokens side by side, token n at x = n * size, on one
background colour. Usage: make_goldens.py [OUTDIR] (default: data/ beside this
script). With --view FILE it instead writes an enlarged contact sheet of
several sizes and backgrounds for looking at."""
import os
import struct
import sys
import zlib

# Sheets kept as golden images: (file name, size, background). The sizes sit on
# both sides of the changes of the sampling factor (24/25, 40/41).
SHEETS = [
    ("emoji_16_white.png", 16, 0xFFFFFF),
    ("emoji_24_dark.png", 24, 0x1E2A36),
    ("emoji_25_grey.png", 25, 0xE8E8E8),
    ("emoji_41_blue.png", 41, 0x3A6EA5),
]

FACE = (255, 200, 61)
RIM = (217, 148, 15)
EYE = (74, 44, 18)
MOUTH = (110, 42, 14)
TEETH = (255, 255, 255)
TONGUE = (255, 111, 134)
TONGUE_EDGE = (201, 68, 86)
TEAR = (82, 182, 255)
HEART = (232, 40, 60)
HEART_EDGE = (168, 16, 31)
LENS = (30, 30, 36)
LENS_LIGHT = (106, 106, 120)
CUFF = (74, 134, 224)
CUFF_EDGE = (46, 95, 170)


def tdiv(a, b):
    """Integer division truncating toward zero (Python's // floors)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def clamp(a, lo, hi):
    return lo if a < lo else hi if a > hi else a


def D(x, y, cx, cy, q):
    return (x - cx) ** 2 + (y - cy) ** 2 <= q


def R(x, y, cx, cy, q1, q2):
    return q1 <= (x - cx) ** 2 + (y - cy) ** 2 <= q2


def E(x, y, cx, cy, rx, ry):
    return tdiv((x - cx) * 256, rx) ** 2 + tdiv((y - cy) * 256, ry) ** 2 <= 65536


def B(u, v, ua, ub, va, vb, q):
    return (u - clamp(u, ua, ub)) ** 2 + (v - clamp(v, va, vb)) ** 2 <= q


def S(u, v, p, q2, q):
    du, dv = q2[0] - p[0], q2[1] - p[1]
    L = du * du + dv * dv
    t = clamp((u - p[0]) * du + (v - p[1]) * dv, 0, L)
    nu = p[0] + tdiv(du * t, L)
    nv = p[1] + tdiv(dv * t, L)
    return (u - nu) ** 2 + (v - nv) ** 2 <= q


def H(a, b, c):
    A = tdiv(a * 256, c)
    Bv = tdiv(b * 256, c)
    if (A + 100) ** 2 + (Bv + 60) ** 2 <= 12544 or (A - 100) ** 2 + (Bv + 60) ** 2 <= 12544:
        return True
    return -40 <= Bv <= 230 and abs(A) <= tdiv((230 - Bv) * 205, 270)


def thumbs(u, v, bg):
    if not (B(u, v, -105, 130, 20, 155, 4900) or B(u, v, -90, -80, -175, -55, 5625)):
        return bg
    for vv in (45, 103, 161):
        if S(u, v, (20, vv), (200, vv), 64):
            return RIM
    if B(u, v, -103, 128, 22, 153, 3136) or B(u, v, -89, -81, -174, -40, 3600):
        return FACE
    return RIM


def pray(x, y, u, v, bg):
    a = abs(u)
    if v > 150:
        if a > 160 or v > 232:
            return bg
        return CUFF if a < 146 and v < 218 else CUFF_EDGE
    if v < -150:
        d = (a - 55) ** 2 + (v + 150) ** 2
        if d > 3025:
            return bg
        inner = d <= 1521 and a > 11
    else:
        w = 110 + tdiv((v + 150) * 40, 300)
        if a > w:
            return bg
        inner = a < w - 16 and a > 11
    if not inner:
        return RIM
    if S(a, v, (40, -80), (112, -95), 49) or S(a, v, (40, -10), (118, -25), 49) or S(a, v, (12, 25), (62, 120), 49):
        return RIM
    return FACE


def eyes(t, x, y, u, v):
    if t == 3:
        if E(x, y, 176, 196, 24, 40) or (R(x, y, 336, 226, 1089, 2601) and v < -45):
            return EYE
        return None
    if t == 2:
        segs = [((-130, -105), (-55, -60)), ((-55, -60), (-130, -15)),
                ((130, -105), (55, -60)), ((55, -60), (130, -15))]
        return EYE if any(S(u, v, p, q, 169) for p, q in segs) else None
    if t in (15, 16):
        segs = [((-125, -35), (-80, -85)), ((-80, -85), (-35, -35)),
                ((35, -35), (80, -85)), ((80, -85), (125, -35))]
        if any(S(u, v, p, q, 169) for p, q in segs):
            return EYE
        if t == 16 and (E(x, y, 81, 251, 32, 50) or E(x, y, 431, 251, 32, 50)):
            return TEAR
        return None
    if t == 11:
        shapes = (B(u, v, -166, -59, -76, -24, 1156) or B(u, v, 59, 166, -76, -24, 1156)
                  or S(u, v, (-30, -85), (30, -85), 144)
                  or S(u, v, (-200, -90), (-232, -110), 100)
                  or S(u, v, (200, -90), (232, -110), 100))
        if not shapes:
            return None
        if S(u, v, (-170, -85), (-120, -85), 64) or S(u, v, (55, -85), (105, -85), 64):
            return LENS_LIGHT
        return LENS
    rx, ry = (30, 46) if t == 10 else (24, 40)
    if E(x, y, 176, 196, rx, ry) or E(x, y, 336, 196, rx, ry):
        return EYE
    if t == 9 and E(x, y, 166, 281, 32, 52):
        return TEAR
    return None


def mouth(t, x, y, u, v):
    if t in (0, 3, 11):
        return MOUTH if R(x, y, 256, 246, 15625, 24025) and v > 40 else None
    if t in (1, 2, 15, 16):
        if not (D(x, y, 256, 281, 22500) and v >= 26):
            return None
        if v <= 59:
            return TEETH
        if v <= 120:
            return MOUTH
        return TONGUE if D(x, y, 256, 421, 4900) else MOUTH
    if t == 4:
        if v > 85 and E(x, y, 291, 384, 52, 60):
            return TONGUE if E(x, y, 291, 384, 40, 48) else TONGUE_EDGE
        return MOUTH if S(u, v, (-110, 85), (110, 85), 196) else None
    if t == 5:
        return MOUTH if R(x, y, 256, 331, 576, 2304) else None
    if t in (8, 9):
        return MOUTH if R(x, y, 256, 466, 11025, 18225) and v <= 149 else None
    if t == 10:
        return MOUTH if E(x, y, 256, 366, 50, 66) else None
    if t == 12:
        return MOUTH if S(u, v, (-95, 125), (100, 75), 225) else None
    if t == 13:
        return MOUTH if S(u, v, (-100, 100), (100, 100), 225) else None
    return None


def colour_at(t, x, y, bg):
    u, v = x - 256, y - 256
    if t == 6:
        if not H(u, v, 250):
            return bg
        return HEART if H(u, v, 222) else HEART_EDGE
    if t in (7, 14):
        return thumbs(u, -v if t == 14 else v, bg)
    if t == 17:
        return pray(x, y, u, v, bg)
    if t == 5 and H(x - 421, y - 406, 105):
        return HEART if H(x - 421, y - 406, 85) else HEART_EDGE
    if not D(x, y, 256, 256, 55696):
        return bg
    c = eyes(t, x, y, u, v) or mouth(t, x, y, u, v)
    if c:
        return c
    return RIM if u * u + v * v > 45796 else FACE


def render(t, size, bg):
    """Rows of (r, g, b) tuples, size x size."""
    bgc = ((bg >> 16) & 255, (bg >> 8) & 255, bg & 255)
    s = 2 if size <= 24 else 3 if size <= 40 else 4
    n = size * s
    coords = [(256 + 512 * k) // n for k in range(n)]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            for j in range(s):
                for i in range(s):
                    c = colour_at(t, coords[px * s + i], coords[py * s + j], bgc)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            row.append(tuple(a // (s * s) for a in acc))
        rows.append(row)
    return rows


def write_png(path, rows):
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for px in r for c in px) for r in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def sheet(size, bg, tokens=range(18)):
    tiles = [render(t, size, bg) for t in tokens]
    return [sum((tile[y] for tile in tiles), []) for y in range(size)]


def view(path):
    """An enlarged contact sheet: rows of sizes on light and dark backgrounds,
    each pixel drawn as 4 x 4 so the small sizes can be judged by eye."""
    zoom, gap = 4, 4
    rows_out = []
    for size in (16, 20, 24, 32, 48, 96):
        for bg in (0xFFFFFF, 0x1E2A36):
            sh = sheet(size, bg)
            bgc = ((bg >> 16) & 255, (bg >> 8) & 255, bg & 255)
            spaced = []
            for row in sh:
                out = []
                for t in range(18):
                    out += row[t * size:(t + 1) * size] + [bgc] * gap
                spaced.append(out)
            zoomed = [[px for px in r for _ in range(zoom if size <= 32 else 1)]
                      for r in spaced for _ in range(zoom if size <= 32 else 1)]
            rows_out += zoomed + [[bgc] * len(zoomed[0])] * gap
    width = max(len(r) for r in rows_out)
    rows_out = [r + [(128, 128, 128)] * (width - len(r)) for r in rows_out]
    write_png(path, rows_out)


def main():
    args = sys.argv[1:]
    if args[:1] == ["--view"]:
        view(args[1])
        return
    outdir = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
    os.makedirs(outdir, exist_ok=True)
    for name, size, bg in SHEETS:
        write_png(os.path.join(outdir, name), sheet(size, bg))


if __name__ == "__main__":
    main()
