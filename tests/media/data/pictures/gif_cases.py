#!/usr/bin/python3
# Writes GIF files with python3-pil into the folder given as the first
# argument, each with the pixels PIL reads back (transparent pixels white) as
# raw RGB beside it. The list of cases goes to standard output: name width
# height.
import sys

from PIL import Image

out = sys.argv[1]
cases = []


def palette_image(w, h, colours, seed):
    im = Image.new("P", (w, h))
    pal = []
    for i in range(256):
        pal += [(i * 67 + seed) & 255, (i * 151 + 3 * seed) & 255, (i * 29 + 7) & 255]
    im.putpalette(pal)
    px = im.load()
    r = seed * 2654435761 + 1
    for y in range(h):
        for x in range(w):
            r = (r * 1103515245 + 12345) & 0xFFFFFFFF
            if colours <= 4:
                px[x, y] = ((x // 3) + (y // 2)) % colours
            else:
                px[x, y] = (r >> 16) % colours
    return im


def save(name, im, **options):
    path = "%s/%s.gif" % (out, name)
    im.save(path, **options)
    back = Image.open(path)
    back.load()
    t = back.info.get("transparency")
    idx = list(back.getdata())
    rgb = back.convert("RGB")
    data = bytearray()
    for i, (r, g, b) in zip(idx, rgb.getdata()):
        data += bytes([255, 255, 255]) if t is not None and i == t else bytes([r, g, b])
    with open("%s/%s.rgb" % (out, name), "wb") as f:
        f.write(data)
    cases.append((name, back.size[0], back.size[1]))


save("plain", palette_image(37, 21, 4, 1), interlace=False)
save("interlaced", palette_image(29, 40, 4, 2), interlace=True)
save("transparent", palette_image(30, 18, 4, 3), interlace=False, transparency=2)
# Noise in 256 colours fills the string table, so the code width reaches
# 12 bits and clear codes follow.
save("noise", palette_image(96, 90, 256, 4), interlace=False)
save("noise_interlaced", palette_image(61, 70, 200, 5), interlace=True)
save("one_pixel", palette_image(1, 1, 2, 6))

for name, w, h in cases:
    print(name, w, h)
