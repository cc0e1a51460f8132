# Makes the seed corpus of the jpeg_decode fuzz target from cjpeg and jpegtran outputs:
# python3 make_jpeg_decode_seeds.py corpus/jpeg_decode   (needs libjpeg-turbo-progs).
# Each seed is one options byte (see jpeg_decode.cpp) followed by a stream, small but for a few over 40 KB.
import hashlib, math, os, subprocess, sys, tempfile
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
tmp = tempfile.mkdtemp()
def pnm(w, h, comps):
    path = os.path.join(tmp, 'a.pnm')
    with open(path, 'wb') as f:
        f.write(b'%s\n%d %d\n255\n' % (b'P6' if comps == 3 else b'P5', w, h))
        for y in range(h):
            for x in range(w):
                for c in range(comps):
                    v = 128 + 90 * math.sin((x + 5 * c) * 0.4) * math.cos(y * 0.3 + c)
                    f.write(bytes([max(0, min(255, int(v)))]))
    return path
def run(args):
    subprocess.run(args, check=True)
def seed(data, options):
    d = bytes([options]) + data
    with open(os.path.join(out, hashlib.sha1(d).hexdigest()), 'wb') as f:
        f.write(d)
cases = [
    (16, 16, 3, ['-sample', '1x1,1x1,1x1'], None, 0),
    (17, 9, 3, ['-sample', '2x1,1x1,1x1'], None, 1),
    (24, 13, 3, ['-sample', '2x2,1x1,1x1'], None, 2),
    (33, 8, 3, ['-sample', '4x1,1x1,1x1'], None, 3),
    (16, 16, 3, ['-sample', '2x2,1x2,1x2'], None, 8),
    (15, 11, 1, ['-grayscale'], None, 0),
    (16, 16, 3, ['-restart', '1'], None, 4),
    (16, 16, 3, ['-optimize'], None, 0),
    (16, 16, 3, ['-progressive'], None, 0),
    (13, 7, 1, ['-progressive', '-grayscale'], None, 4),
    (16, 16, 3, ['-sample', '2x1,1x1,1x1'], ['-progressive'], 0),
    (16, 16, 3, ['-rgb'], None, 0),
    (16, 16, 3, ['-arithmetic'], None, 0),
]
for w, h, comps, opts, tran, options in cases:
    src = pnm(w, h, comps)
    jpg = os.path.join(tmp, 'a.jpg')
    run(['cjpeg', '-quality', '50'] + opts + ['-outfile', jpg, src])
    if tran:
        run(['jpegtran'] + tran + ['-outfile', jpg + '2', jpg])
        jpg += '2'
    data = open(jpg, 'rb').read()
    seed(data, options)
    seed(data[:len(data) * 2 // 3], options)
# An abbreviated stream (Huffman tables left out), decoded with the table context of the typical ones.
run(['cjpeg', '-quality', '50', '-outfile', os.path.join(tmp, 'b.jpg'), pnm(16, 16, 3)])
data = open(os.path.join(tmp, 'b.jpg'), 'rb').read()
abbreviated, i = data[:2], 2
while data[i + 1] != 0xDA:
    n = data[i + 2] << 8 | data[i + 3]
    if data[i + 1] != 0xC4:
        abbreviated += data[i:i + 2 + n]
    i += 2 + n
seed(abbreviated + data[i:], 16)
# Progressive streams with restart markers, whole, cut, and damaged at a restart marker: bytes left before
# it, the marker lost, an invalid marker inside an interval. The test fixtures of that kind join them.
def restart_markers(data):
    start = data.find(b'\xff\xda')
    return [i for i in range(start, len(data) - 1) if data[i] == 0xFF and 0xD0 <= data[i + 1] <= 0xD7]
here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, '..', 'tests', 'data', 'jpeg', 'progressive-restart')
streams = [open(os.path.join(fixtures, name), 'rb').read() for name in sorted(os.listdir(fixtures))]
for w, h, comps, opts in [(17, 33, 3, ['-sample', '2x2,1x1,1x1', '-restart', '1']),
                          (24, 16, 1, ['-grayscale', '-restart', '1B'])]:
    jpg = os.path.join(tmp, 'r.jpg')
    run(['cjpeg', '-quality', '75', '-progressive'] + opts + ['-outfile', jpg, pnm(w, h, comps)])
    streams.append(open(jpg, 'rb').read())
for data in streams:
    seed(data, 0)
    seed(data[:len(data) * 2 // 3], 0)
    m = restart_markers(data)
    if len(m) < 3:
        continue
    k = m[len(m) // 2]
    seed(data[:k] + b'\x12\x34\x56' + data[k:], 0)
    seed(data[:k] + b'\x00' + data[k + 1:], 0)
    seed(data[:k - 2] + b'\xff\x37' + data[k:], 0)
# Streams over 40 KB with restart markers, baseline and progressive, colour 4:2:0 and gray, so that the
# decoder's refills of its 8 KiB input buffer fall inside restart intervals and marker searches: whole, cut
# just past a refill boundary, and damaged just before one (a stuffed FF 00 near a boundary made a marker,
# or else the last byte before the first boundary set to 0xFF).
def noisy_pnm(w, h, comps):
    path = os.path.join(tmp, 'n.pnm')
    s = 12345
    with open(path, 'wb') as f:
        f.write(b'%s\n%d %d\n255\n' % (b'P6' if comps == 3 else b'P5', w, h))
        row = bytearray()
        for y in range(h):
            for x in range(w):
                for c in range(comps):
                    s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
                    v = 128 + 70 * math.sin((x + 3 * c) * 0.05) * math.cos(y * 0.037 + c) + (s >> 27) - 16
                    row.append(max(0, min(255, int(v))))
        f.write(bytes(row))
    return path
buffer, reach = 8192, 40
for w, h, comps, opts, options, code in [
        (240, 160, 3, ['-sample', '2x2,1x1,1x1', '-restart', '1B'], 0, 0xD3),
        (256, 224, 1, ['-grayscale', '-restart', '1'], 8, 0xDC),
        (240, 160, 3, ['-progressive', '-sample', '2x2,1x1,1x1', '-restart', '1B'], 0, 0xD9),
        (256, 224, 1, ['-progressive', '-grayscale', '-restart', '1'], 0, 0x37)]:
    jpg = os.path.join(tmp, 'l.jpg')
    run(['cjpeg', '-quality', '100'] + opts + ['-outfile', jpg, noisy_pnm(w, h, comps)])
    data = open(jpg, 'rb').read()
    assert len(data) > 40000
    seed(data, options)
    seed(data[:2 * buffer + 5], options)
    stuffed = [i for b in range(buffer, len(data), buffer) for i in range(b - reach, min(b + reach + 1, len(data)))
               if data[i - 1] == 0xFF and data[i] == 0]
    at, value = (stuffed[0], code) if stuffed else (buffer - 1, 0xFF)
    seed(data[:at] + bytes([value]) + data[at + 1:], options)
# Pages one byte away from a whole one where a restart marker is due, and one whose refinement data end early
# at a restart marker: an EOI in a restart marker's place, a DNL formed inside an interval.
damage = os.path.join(here, '..', 'tests', 'data', 'jpeg', 'restart-damage')
def fixture(name):
    return open(os.path.join(damage, name), 'rb').read()
for name, at, value in [('baseline_rst.jpg', 2873, 0xD9), ('progressive_rst.jpg', 3314, 0xD9),
                        ('baseline_rst_dnl_whole.jpg', 10124, 0xDC)]:
    data = fixture(name)
    seed(data[:at] + bytes([value]) + data[at + 1:], 0)
seed(fixture('progressive_rst_refinement_cut_short.jpg'), 0)
# Bytes between the scans of a progressive page: random bytes in which a code and a length of a table segment are
# followed by no tables, and a table segment that lost its FF.
gray = fixture('progressive_gray.jpg')
sos = gray.index(b'\xff\xda')
at = sos + 2 + (gray[sos + 2] << 8 | gray[sos + 3])
while not (gray[at] == 0xFF and gray[at + 1] not in (0x00, 0xFF) and not 0xD0 <= gray[at + 1] <= 0xD7):
    at += 1
seed(gray[:at] + fixture('randgap_c4_1884.bin') + gray[at:], 0)
dht = gray.index(b'\xff\xc4', at)
seed(gray[:at] + gray[dht + 1:dht + 2 + (gray[dht + 2] << 8 | gray[dht + 3])] + gray[at:], 0)
