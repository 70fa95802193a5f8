#!/usr/bin/python3
"""Makes the AAC test streams of this folder: short synthetic signals encoded
by ffmpeg's native AAC encoder into ADTS files (one raw frame per ADTS frame),
each with a chosen set of coding tools. The reference decoding is made at test
time by ffmpeg's aac_fixed decoder (and faad), so only the streams are kept.

    cd tests/media/data/aac && /usr/bin/python3 make_fixtures.py
"""
import math
import os
import random
import struct
import subprocess
import tempfile

SECONDS = 0.5


def tones(rate, n, freqs, amp, phase=0.0):
    out = []
    for i in range(n):
        t = i / rate
        v = 0.0
        for k, f in enumerate(freqs):
            vib = 1.0 + 0.004 * math.sin(2 * math.pi * 5 * t + k)
            v += math.sin(2 * math.pi * f * vib * t + phase + k) / (k + 1)
        out.append(amp * v)
    return out


def clicks(rate, n, every, amp, seed):
    rng = random.Random(seed)
    out = [0.0] * n
    step = int(rate * every)
    for start in range(step // 3, n, step):
        for i in range(start, min(n, start + int(rate * 0.02))):
            decay = math.exp(-(i - start) / (rate * 0.003))
            out[i] += amp * decay * (rng.random() * 2 - 1)
    return out


def noise(rate, n, amp, seed):
    rng = random.Random(seed)
    prev, out = 0.0, []
    for _ in range(n):
        prev = 0.6 * prev + 0.4 * (rng.random() * 2 - 1)
        out.append(amp * prev)
    return out


def mix(*parts):
    return [sum(v) for v in zip(*parts)]


def signal(kind, rate):
    n = int(rate * SECONDS)
    if kind == 'music':
        m = mix(tones(rate, n, [220, 440, 660, 1330], 0.25), noise(rate, n, 0.02, 1))
        return [m]
    if kind == 'music_clicks':
        return [mix(tones(rate, n, [180, 360, 900], 0.2), clicks(rate, n, 0.12, 0.5, 2))]
    if kind == 'transients':
        return [mix(clicks(rate, n, 0.1, 0.7, 3), tones(rate, n, [330], 0.05))]
    if kind == 'stereo':
        left = mix(tones(rate, n, [220, 440, 1760], 0.25), noise(rate, n, 0.02, 4))
        right = mix(tones(rate, n, [261, 523, 1046, 3000], 0.2), noise(rate, n, 0.02, 5))
        return [left, right]
    if kind == 'stereo_clicks':
        left = mix(tones(rate, n, [220, 660], 0.2), clicks(rate, n, 0.11, 0.4, 6))
        right = mix(tones(rate, n, [330, 990], 0.2), clicks(rate, n, 0.13, 0.4, 7))
        return [left, right]
    if kind == 'correlated':
        common = mix(tones(rate, n, [196, 392, 784, 2500], 0.25), noise(rate, n, 0.02, 8))
        side = tones(rate, n, [1200], 0.03)
        return [[c + s for c, s in zip(common, side)], [c - s for c, s in zip(common, side)]]
    if kind == 'panned':
        src = mix(tones(rate, n, [250, 500, 3000, 6000, 9000], 0.2), noise(rate, n, 0.05, 9))
        low = tones(rate, n, [110], 0.1)
        return [[s + l for s, l in zip(src, low)], [0.5 * s + l for s, l in zip(src, low)]]
    if kind == 'opposite':
        s = tones(rate, n, [300, 600, 1500], 0.3)
        return [s, [-v for v in s]]
    if kind == 'noise':
        return [noise(rate, n, 0.3, 10)]
    raise ValueError(kind)


def write_wav(path, rate, chans):
    n = len(chans[0])
    data = bytearray()
    for i in range(n):
        for c in chans:
            data += struct.pack('<h', max(-32768, min(32767, int(round(c[i] * 32767)))))
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<IHHIIHH', 16, 1, len(chans), rate,
                                      rate * 2 * len(chans), 2 * len(chans), 16))
        f.write(b'data' + struct.pack('<I', len(data)) + data)


# name, rate, signal, ffmpeg encoder options
FIXTURES = [
    ('m8k', 8000, 'music', '-b:a 24k -aac_pns 0'),
    ('m16k', 16000, 'music_clicks', '-b:a 32k -aac_pns 0'),
    ('s22k', 22050, 'stereo', '-b:a 64k -aac_pns 0'),
    ('s44k_plain', 44100, 'stereo', '-b:a 128k -aac_pns 0 -aac_is 0 -aac_ms 0 -aac_tns 0'),
    ('s44k_ms', 44100, 'correlated', '-b:a 96k -aac_pns 0 -aac_is 0 -aac_ms 1'),
    ('s44k_is', 44100, 'panned', '-b:a 40k -aac_pns 0 -aac_is 1'),
    ('m48k_short', 48000, 'transients', '-b:a 96k -aac_pns 0'),
    ('s48k', 48000, 'stereo_clicks', '-b:a 128k -aac_pns 0'),
    ('m44k_pns', 44100, 'noise', '-b:a 24k -aac_pns 1'),
    ('s44k_opposite', 44100, 'opposite', '-b:a 96k -aac_pns 0'),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        for name, rate, kind, opts in FIXTURES:
            wav = os.path.join(tmp, name + '.wav')
            write_wav(wav, rate, signal(kind, rate))
            out = os.path.join(here, name + '.aac')
            cmd = ['ffmpeg', '-v', 'error', '-y', '-i', wav, '-c:a', 'aac'] + opts.split() + ['-f', 'adts', out]
            subprocess.run(cmd, check=True)
            print(name, os.path.getsize(out))


if __name__ == '__main__':
    main()
